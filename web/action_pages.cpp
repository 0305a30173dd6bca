// The pages under action/: confirmations for a restart and the factory
// defaults, the download area, the firmware upload with its progress, the
// dynamic update settings and the uploads of a print file and a parameter
// file. They only present forms; the handlers under cgibin/ do the work.
#include <cstdio>

#include "core/flash.h"
#include "core/lang.h"
#include "core/params.h"
#include "core/product.h"
#include "core/ui_text_ids.h"
#include "web/form_rows.h"
#include "web/form_token.h"
#include "web/html_helpers.h"
#include "web/pages.h"

namespace {

// Writes the pages from which a browser starts an action. action_head sends the status and the
// headings, then the page adds a form, links or a progress text. The upload pages share one frame:
// upload_form_open leaves a table open, the page adds its rows and leaves the last cell open, and
// upload_form_end closes cell, table and form and writes the footer, so nothing may follow it. The
// firmware page alone follows the flash writer, whose status picks its reply, its refresh and its
// body.
constexpr int kLogicalPrinters = 8;
constexpr const char* kTableOpen = "<TABLE BORDER=\"0\" CELLPADDING=\"2\"><tbody valign=\"top\">\n";
constexpr const char* kTableEnd = "</tbody></TABLE>\n";

// refresh is the id of the page the browser goes to next; pages that stay put pass kPageUnknown. A
// subtitle of 0 leaves the subtitle out. The status is set in a local copy of the session's
// context, so it holds for this page alone.
void action_head(WebSession& s, PageWriter& out, int refresh, int left, int right, int subtitle,
                 const char* status = "200 OK") {
  PageContext ctx = s.page_context();
  ctx.status = status;
  page_header(out, ctx, refresh, nullptr, false);
  html_page_title(out, ui_text(left), ui_text(right), ctx.local_address, subtitle ? ui_text(subtitle) : nullptr);
}

void confirm_form(WebSession& s, PageWriter& out, int target, int notice, int button) {
  out.printf("<FORM ACTION=\"/%s_%s\" METHOD=GET>\n", page_name(target), s.language);
  // Has to stand between the FORM tags, as a browser sends only the fields of the form that is
  // submitted.
  form_token_field(out);
  out.printf("<B>%s.</B><HR>\n", ui_text(notice));
  out.printf("<INPUT TYPE=SUBMIT VALUE=\"%s\">%s", ui_text(button), "</FORM>\n");
  page_footer(out);
}

// A parameter file may hold passwords and keys: it goes over HTTPS.
void upload_form_open(WebSession& s, PageWriter& out, int target) {
  // Sized for the secure address, as the same buffer takes either kind.
  char action[kSecureUrlSize];
  PageContext ctx = s.page_context();
  if (target == kPageLoadParams) secure_page_url(action, sizeof action, ctx, target);
  else page_url(action, sizeof action, target, ctx.language);
  form_open_upload(out, action);
  out.puts(kTableOpen);
}

void upload_form_end(PageWriter& out, int submit) {
  out.printf("</TD></TR>%s<HR>\n", kTableEnd);
  out.printf("<INPUT TYPE=SUBMIT VALUE=%s><INPUT TYPE=RESET VALUE=%s>%s", ui_text(submit), ui_text(kTextCancel),
             "</FORM>\n");
  page_footer(out);
}

// name serves twice, as the key of the current value and as the name of the field sent back, so
// the two cannot drift apart.
void text_input_row(PageWriter& out, int label, const char* name) {
  char value[kFormValueSize];
  out.printf("<TR><TD>%s<TD><INPUT NAME=\"%s\" VALUE=\"", ui_text(label), name);
  out.html(form_value(name, value, sizeof value)).puts("\" SIZE=48 MAXLENGTH=255></TD></TR>\n");
}

void firmware_form(WebSession& s, PageWriter& out) {
  upload_form_open(s, out, kPageCgiUpdate);
  out.printf("<TR><TD>%s <TD>%s</TD></TR>", ui_text(kTextSoftwareVersion), software_params.version);
  // The cell and the row stay open here because upload_form_end begins by closing them.
  out.printf("<TR><TD>%s <TD><INPUT TYPE=FILE NAME=\"%s\" SIZE=\"40\">\n", ui_text(kTextFirmwareFile), "binfile");
  upload_form_end(out, kTextDownload);
}

}  // namespace

void get_action_restart(WebSession& s, PageWriter& out) {
  action_head(s, out, kPageUnknown, kTextActions, kTextRestart, 0);
  confirm_form(s, out, kPageCgiRestart, kTextRestartsServer, kTextRestartButton);
}

void get_action_default(WebSession& s, PageWriter& out) {
  action_head(s, out, kPageUnknown, kTextActions, kTextDefaults, 0);
  confirm_form(s, out, kPageCgiDefault, kTextResetsParams, kTextDefaultButton);
}

void get_action_update(WebSession& s, PageWriter& out) {
  action_head(s, out, kPageUnknown, kTextActions, kTextDownloadArea, 0);
  PageContext ctx = s.page_context();
  out.puts(kTableOpen).puts("<TR><TD ALIGN=LEFT>");
  html_page_link(out, ctx, kPageUpdate1, ui_text(kTextStandardUpdate), true, ctx.language);
  html_page_link(out, ctx, kPageUpdate2, ui_text(kTextDynamicUpdate), true, ctx.language);
  html_page_link(out, ctx, kPagePrintFileForm, ui_text(kTextFilePrinting), true, ctx.language);
  html_page_link(out, ctx, kPageLoadParamsForm, ui_text(kTextParameterDownload), true, ctx.language);
  out.puts(kTableEnd).puts("<HR>");
  page_footer(out);
}

void get_action_update1(WebSession& s, PageWriter& out) {
  // Read once, so that heading, reply and body describe the same moment even if the writer moves
  // on meanwhile.
  int status = flash_writer_status();
  // While the image is written the page reloads itself to show new progress; once written, the
  // browser is handed on to the general status page. Any other status passes kPageUnknown.
  int refresh = status == FLASH_WRITING ? kPageUpdate1 : status == FLASH_WRITTEN ? kPageStatusGeneral : kPageUnknown;
  // The page a browser follows while the image is written: a failed write
  // is said there, not only on the status page, and a script that polls
  // it reads the failure from the status.
  const char* reply = status == FLASH_WRITE_FAILED ? "500 Internal Server Error" : "200 OK";
  // The baseline edition names the standard update in the title itself; the others put it as a
  // subtitle under the download area.
  if (edition_flags[kEditionBaseline]) {
    action_head(s, out, refresh, kTextActions, kTextStandardUpdate, 0, reply);
  } else {
    action_head(s, out, refresh, kTextActions, kTextDownloadArea, kTextStandardUpdate, reply);
  }
  if (status == FLASH_WRITING) {
    // Holds any 32-bit int: the longest, -2147483648, takes 11 characters and the NUL.
    char percent[12];
    snprintf(percent, sizeof percent, "%d", flash_progress());
    out.puts("<H2> ");
    html_text_fill(out, ui_text(kTextInProgress), percent);
    out.puts("</H2> ");
  } else if (status == FLASH_WRITTEN) {
    out.printf("<H2>%s</H2>\n", ui_text(kTextRestarting));
  } else if (status == FLASH_RECEIVING) {
    out.printf("<H2>%s</H2>\n", ui_text(kTextVerifying));
  } else {
    // Reached by every status not tested above, among them FLASH_WRITE_FAILED: a failed write
    // answers 500 and still offers the form for another try. firmware_form writes the footer
    // itself, so the return keeps the one below from being written a second time.
    update_banner(out);
    return firmware_form(s, out);
  }
  page_footer(out);
}

void get_action_update2(WebSession& s, PageWriter& out) {
  action_head(s, out, kPageUnknown, kTextConfiguration, kTextDownloadArea, kTextDynamicUpdate);
  PageContext ctx = s.page_context();
  html_form_open(out, ctx);
  out.puts("<TABLE BORDER=\"0\" CELLPADDING=\"2\"><tbody valign=\"top\">\n<TR><TH WIDTH=130><TH WIDTH=130></TR>\n");
  out.printf("<TR><TD>%s</TD><TD>", ui_text(kTextDynamicUpdate));
  // The box is named after the setting that form_switch_on reads, so it opens in the state now in
  // force.
  html_checkbox(out, "dyn_update", form_switch_on("dyn_update"));
  out.puts("</TD></TR>\n");
  text_input_row(out, kTextUpdateUrl, "dyn_update_url");
  out.printf("<TR><TD>%s</TD><TD>", ui_text(kTextUseProxy));
  html_checkbox(out, "dyn_proxy", form_switch_on("dyn_proxy"));
  out.puts("</TD></TR>\n");
  text_input_row(out, kTextProxyServer, "dyn_proxy_url");
  form_footer(out, ctx, kPageUpdate, kPageUnknown, kPageUnknown);
}

void get_action_print_file(WebSession& s, PageWriter& out) {
  action_head(s, out, kPageUnknown, kTextActions, kTextDownloadArea, kTextFilePrinting);
  upload_form_open(s, out, kPagePrintFile);
  out.printf("<TR><TD>%s<TD><SELECT NAME=\"%s\" SIZE=1>", ui_text(kTextLogicalPrinterChoice), "lprt");
  // The value sent counts from 0 and the label from 1: the first option sends 0, reads lp1 and is
  // preselected; the last sends 7 and reads lp8.
  for (int lp = 0; lp < kLogicalPrinters; ++lp)
    out.printf("<OPTION VALUE=%d %s>lp%d</OPTION>", lp, lp == 0 ? "SELECTED" : "", lp + 1);
  out.puts("</SELECT></TD></TR>\n");
  out.printf("<TR><TD>%s<TD><INPUT TYPE=FILE NAME=\"%s\" SIZE=\"40\">\n", ui_text(kTextPrintFile), "print_data");
  upload_form_end(out, kTextPrint);
}

void get_action_load_params(WebSession& s, PageWriter& out) {
  action_head(s, out, kPageUnknown, kTextActions, kTextDownloadArea, kTextParameterDownload);
  // This target is what makes upload_form_open choose the secure address; the other upload pages
  // get the plain one.
  upload_form_open(s, out, kPageLoadParams);
  // accept only filters the browser's file dialog. Another kind of file can still be sent, so the
  // receiving page cannot rely on it.
  out.printf("<TR><TD>%s<TD><input type=\"file\" name=\"%s\" size=\"40\" accept=\"text/*\">\n",
             ui_text(kTextParameterFile), "parameters");
  upload_form_end(out, kTextDownload);
}
