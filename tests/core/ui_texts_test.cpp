// Checks of the text table itself: the English texts, the ids left to
// English, and that no translation can break printf or the page markup.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/lang.h"
#include "core/ui_texts.h"

namespace {

// Checks the flat table ui_texts, which holds kUiLanguageCount entries in a row for each id,
// English first. With ten languages, id 36 starts at entry 360. Some tests compare single entries;
// another reduces each translation and its English text to ordered lists of printf conversions and
// markup and requires equal lists. The last test checks those two scanners themselves.
const char* entry(int id, int language) { return ui_texts[id * kUiLanguageCount + language]; }

struct EnglishText {
  int id;
  const char* text;
};

// The ids have gaps: an id left out here has its English text checked only for being there, not
// for its wording.
const EnglishText kEnglish[] = {
    {0, "Common name"},
    {6, "Domain Component(s)"},
    {7, "SAN (Multi-Domain)"},
    {15, "SHA2 fingerprint"},
    {16, "Unauthorized!"},
    {19, "HESTREL CORPORATION"},
    {26, "Please contact the local dealer where you purchased the product."},
    {27, "Hestrel Corporation"},
    {28, "12 Harbour Road, Northbay"},
    {29, "+00 100 555 0100"},
    {30, "Phone:"},
    {34, "Support Contacts &amp; Information:"},
    {35, "Sales Contacts &amp; Information:"},
    {36, "OK"},
    {49, "Offline"},
    {50, "Print server homepage"},
    {62, "TCP/IP"},
    {75, "Download Area"},
    {76, "All manuals for both the print server ethernet adapters and the Taldrix printers are held either on the CD provided with your printer or on-line at Taldrix's main web sites."},
    {77, "Please click on the relevant support link on the print server's <a href=\"%s\" target=\"_blank\">homepage</a> for your region."},
    {78, "Hestrel Corporation Customer Support"},
    {96, "Wi-Fi Protected Setup (WPS)"},
    {98, "Wifi scan in progress, found %d network(s).  Please wait ..."},
    {103, "Mode [Channel/Freq]"},
    {104, "unknown"},
    {119, "%ld pages"},
    {120, "%ld lines"},
    {137, "Zebra&#174; port"},
    {138, "1284.4 / MLC"},
    {203, "sec"},
    {212, "Load Configuration Files"},
    {232, "Maximal number of CA certificates installed"},
    {302, "CR + LF"},
    {313, "ThinPrint&#174; port"},
    {327, "Update in progress: %d&#37; done. Please wait..."},
    {336, "Print server parameters will be reset."},
    {338, "The creation of the self-signed certificate is in progress (since %d seconds)"},
    {340, "The creation of the certificate request is in progress (since %d seconds)"},
    {348, "yyyy-mm-dd"},
    {379, "assigned via virtual _ADM printer"},
    {386, "[Kbyte]"},
    {396, "[byte]"},
    {414, "No error"},
    {436, "SMTP SSL /TLS information"},
    {437, "10BaseT HALF"},
    {446, "1000BaseT/SX FULL"},
    {449, "Negotiating"},
    {450, "Corvane Office Systems"},
    {451, "Corvane Office Systems, 8 Mill Lane, Eastfield"},
    {452, "+00 200 555 0100"},
    {453, "Phone"},
    {455, "Lindhurst Imaging"},
    {456, "+00 300 555 0100"},
    {458, "QVN Homepage"},
    {463, "Bidirectional"},
    {464, "Unidirectional"},
    {466, "Not active"},
};

// Ids whose translations are deliberately empty, so English is shown.
const int kEnglishOnly[] = {137, 313, 327};

// Decides which ids must have empty translations; any other id must have none.
bool english_only(int id) {
  for (int e : kEnglishOnly)
    if (e == id) return true;
  return false;
}

// The printf conversions of a text in order, "%%" included; a lone "%"
// that starts no conversion shows up as itself.
std::vector<std::string> conversions(const std::string& text) {
  std::vector<std::string> found;
  for (size_t i = text.find('%'); i != std::string::npos; i = text.find('%', i)) {
    size_t end = i + 1;
    // Flags, width, precision and length are skipped in printf's order. Each search gives npos at
    // the text's end and passes it on, so the size is tested before text[end] is read. In "%03d"
    // the flag 0 and the width 3 are passed and "d" completes the conversion.
    end = text.find_first_not_of("-+ #0", end);
    end = text.find_first_not_of("0123456789*", end);
    if (end < text.size() && text[end] == '.') end = text.find_first_not_of("0123456789*", end + 1);
    end = text.find_first_not_of("hlLqjzt", end);
    // Without a conversion letter only the "%" is recorded, and the scan goes on right behind it.
    if (end < text.size() && std::string("diouxXeEfFgGaAcspnm%").find(text[end]) != std::string::npos)
      ++end;
    else
      end = i + 1;
    found.push_back(text.substr(i, end - i));
    // Resumes behind the whole conversion, so the second "%" of "%%" does not start another one.
    i = end;
  }
  return found;
}

// Character references and tags in order; a bare "&", "<" or ">" shows up
// as itself.
std::vector<std::string> markup(const std::string& text) {
  std::vector<std::string> found;
  for (size_t i = text.find_first_of("&<>"); i != std::string::npos; i = text.find_first_of("&<>", i)) {
    size_t end = i + 1;
    if (text[i] == '&') {
      // In "&#174;" the search stops at the semicolon, which is then included. In "A & B" it stops
      // at once on the blank, and the bare "&" is recorded. The test for a name longer than
      // nothing keeps "&;" from counting as a reference.
      size_t name_end = text.find_first_not_of(
          "#0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ", i + 1);
      if (name_end < text.size() && text[name_end] == ';' && name_end > i + 1) end = name_end + 1;
    } else if (text[i] == '<') {
      // A tag is taken whole with its attributes, so a translation must repeat a link's address
      // and target exactly. Without a closing ">" only the "<" is recorded.
      size_t close = text.find('>', i);
      if (close != std::string::npos) end = close + 1;
    }
    found.push_back(text.substr(i, end - i));
    i = end;
  }
  return found;
}

TEST(UiTexts, EnglishTextsAreExact) {
  for (const EnglishText& e : kEnglish) EXPECT_STREQ(entry(e.id, 0), e.text) << "id " << e.id;
}

TEST(UiTexts, EveryIdHasEnglishAndEveryEntryIsSet) {
  EXPECT_EQ(kUiTextCount, 468);
  EXPECT_EQ(kUiLanguageCount, 10);
  for (int id = 0; id < kUiTextCount; ++id) {
    EXPECT_NE(entry(id, 0)[0], '\0') << "id " << id;
    for (int lang = 0; lang < kUiLanguageCount; ++lang)
      ASSERT_NE(entry(id, lang), nullptr) << "id " << id << " " << ui_languages[lang].code;
  }
}

TEST(UiTexts, EveryIdIsTranslatedExceptTheEnglishOnlyOnes) {
  // The comparison works both ways: a missing translation fails, and so does a translation for an
  // id listed as English only.
  for (int id = 0; id < kUiTextCount; ++id)
    for (int lang = 1; lang < kUiLanguageCount; ++lang)
      EXPECT_EQ(entry(id, lang)[0] == '\0', english_only(id))
          << "id " << id << " " << ui_languages[lang].code << ": \"" << entry(id, lang) << "\"";
}

TEST(UiTexts, TranslationsKeepConversionsAndMarkup) {
  for (int id = 0; id < kUiTextCount; ++id) {
    for (int lang = 1; lang < kUiLanguageCount; ++lang) {
      std::string text = entry(id, lang);
      // An empty entry shows the English text, so there is nothing to compare.
      if (text.empty()) continue;
      // Order counts as well as kind, because printf matches its arguments by position: "%s" and
      // "%d" swapped would read the wrong ones.
      EXPECT_EQ(conversions(text), conversions(entry(id, 0)))
          << "id " << id << " " << ui_languages[lang].code << ": " << text;
      EXPECT_EQ(markup(text), markup(entry(id, 0)))
          << "id " << id << " " << ui_languages[lang].code << ": " << text;
    }
  }
}

TEST(UiTexts, ConversionAndMarkupScannersSeeFaults) {
  using List = std::vector<std::string>;
  EXPECT_EQ(conversions("%ld pages, %03d%% of %.*s"), (List{"%ld", "%03d", "%%", "%.*s"}));
  // The blank is a printf flag, so "% d" out of "% done" is a real conversion, and a translation
  // without it would differ.
  EXPECT_EQ(conversions("50 % done"), (List{"% d"}));
  EXPECT_EQ(conversions("100%"), (List{"%"}));
  // The "%s" stays inside its tag here, while conversions() finds it separately.
  EXPECT_EQ(markup("A &amp; B &#174; <a href=\"%s\">x</a>"),
            (List{"&amp;", "&#174;", "<a href=\"%s\">", "</a>"}));
  EXPECT_EQ(markup("A & B <a"), (List{"&", "<"}));
}

}  // namespace
