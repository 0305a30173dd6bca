// The task statistics shown on the diagnostic pages.
#include <cstdio>

#include "core/html.h"
#include "core/kernel.h"
#include "core/task_stack.h"
#include "core/textbuf.h"

namespace {

// Writes the task table into the caller's buffer, one row per slot in use, with state numbers
// turned into words. Mode 2 gives the HTML table, any other mode only a plain-text heading. A
// TextBuf cuts what does not fit, so the returned length counts stored characters only.
const char* state_text(uint32_t state) {
  switch (state) {
    case TASK_SLEEPING: return "sleeping";
    case TASK_READY: return "ready";
    case TASK_RUNNING: return "running";
    default: return "";
  }
}

}  // namespace

int task_stat_page(char* buffer, size_t size, int mode) {
  TextBuf out(buffer, size);
  if (mode != 2) {
    out.printf("%.63s\n", "---------------------------------------------------------------");
    out.puts("Task Statistic\n\n");
    return static_cast<int>(out.length());
  }
  out.printf("<HR><H3>Task Statistic</H3>\n%s",
             "<TABLE BORDER=\"0\" CELLPADDING=\"2\"><tbody valign=\"top\">\n");
  static const int widths[] = {50, 100, 100, 100, 100, 200, 50, 0};
  html_table_head(out, widths);
  out.puts("<TR ALIGN=LEFT><TH>Id<TH>Name<TH>State<TH>Wait4<TH>Stack(words)<TH>PType/PSocket<TH>tmax\n");
  for (int id = 0; id < kMaxTasks; ++id) {
    const TaskSlot* t = task_slot(id);
    if (t->state == TASK_FREE) continue;
    uint32_t n = t->stack ? t->stack->n : 0;
    // Asking starts the fill pattern if it is not on yet. With 8192 words of which 8000 still hold
    // the pattern, this gives 192; a slot without a stack shows 0/0.
    uint32_t used = t->stack ? task_stack_used(t->stack) : 0;
    out.printf("<TR><TD>%d<TD>%s<TD>%s<TD>%08x<TD>%d/%d<TD>%08x/%08x<TD>%d\n", id, t->name,
               state_text(t->state), t->awaited, static_cast<int>(used), static_cast<int>(n),
               t->ptype, static_cast<unsigned>(t->psocket), static_cast<int>(t->tmax));
  }
  out.puts("</tbody></TABLE>\n");
  return static_cast<int>(out.length());
}
