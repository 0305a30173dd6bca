// PJL replies from a printer, fed to the parser in two chunks split at the
// first input byte, then every control item that reads what was parsed.
#include <vector>

#include "print/ports/pjl_parser.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static PJL_Parser* parser = nullptr;
  delete parser;
  parser = new PJL_Parser(nullptr, 1, false);
  std::vector<uint8_t> bytes(data, data + size);
  size_t split = size ? bytes[0] % (size + 1) : 0;
  IoBuffer first = IoBuffer::view(bytes.data(), static_cast<int32_t>(split));
  IoBuffer second = IoBuffer::view(bytes.data() + split, static_cast<int32_t>(size - split));
  parser->input(&first);
  parser->input(&second);
  char text[1100] = {};
  for (int item = 30; item < 150; ++item) {
    PjlControlText out = {text, sizeof text};
    int word[4] = {};
    bool number = item == 33 || item == 34 || item == 35 || item == 81 || item == 90 || item == 91 || item >= 140;
    parser->control(0, item, number ? reinterpret_cast<intptr_t>(word) : reinterpret_cast<intptr_t>(&out));
  }
  char page[4096];
  PJL_Parser::table_html(page, sizeof page, parser->in_trays.view());
  PJL_Parser::table_text(page, sizeof page, parser->papers.view(), ';');
  parser->media_type(1, page, sizeof page);
  parser->media_weight(1, page, sizeof page);
  parser->tray_media_index(1);
  parser->tray_paper_index(1);
  return 0;
}
