// The built-in images: every image page has its file at the size the pages
// are laid out for, and the edition and product pick the variant.
#include "web/images.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "core/product.h"
#include "web/page_table.h"

namespace {

// Sets edition flags and a project number, asks page_image for a page's file, and compares its
// name and the pixel size read from its PNG bytes. The flags and product_params are globals, so
// the fixture clears them around each test, and the variant table clears them again for each row.
// A missing image becomes a value that matches no expected row, so it fails a comparison instead
// of stopping the run.
struct Size {
  unsigned width, height;
  bool operator==(const Size& o) const { return width == o.width && height == o.height; }
};

// Width and height from a PNG's header chunk.
Size png_size(const BuiltinFile* file) {
  static const unsigned char kSignature[] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
  // The reads below reach bytes 16 to 23, so 24 bytes are the least that will do. A null file, a
  // short one or another format gives 0 by 0, which no case expects.
  if (!file || file->size < 24 || memcmp(file->data, kSignature, 8) != 0) return {0, 0};
  auto be32 = [&](size_t at) {
    const unsigned char* p = file->data + at;
    // PNG numbers are big-endian: 00 00 01 F2 gives 498. The casts come before the shifts because
    // a byte of 0x80 or more, shifted by 24 as an int, would run into the sign bit.
    return unsigned(p[0]) << 24 | unsigned(p[1]) << 16 | unsigned(p[2]) << 8 | p[3];
  };
  return {be32(16), be32(20)};
}

class ImagesTest : public ::testing::Test {
protected:
  void SetUp() override { reset(); }
  void TearDown() override { reset(); }
  void reset() {
    memset(edition_flags, 0, sizeof edition_flags);
    product_params.hw_project = 0;
  }
  static std::string name_of(int id) {
    const BuiltinFile* f = page_image(id);
    return f ? f->name : "(none)";
  }
};

}  // namespace

TEST_F(ImagesTest, FixedImagesHaveTheirLayoutSizes) {
  struct {
    const char* page;
    Size size;
  } cases[] = {{"wlan000.png", {30, 27}}, {"wlan020.png", {30, 27}}, {"wlan040.png", {30, 27}},
               {"wlan060.png", {30, 27}}, {"wlan080.png", {30, 27}}, {"wlan100.png", {30, 27}},
               {"tdxwlan.png", {175, 68}}, {"tdxlan.png", {175, 68}},  {"wlan.png", {40, 68}},
               {"lan.png", {40, 68}},      {"flags.png", {498, 30}}};
  for (const auto& c : cases) {
    EXPECT_EQ(png_size(page_image(page_lookup(c.page))), c.size) << c.page;
  }
}

TEST_F(ImagesTest, LogoVariantsByEditionAndProduct) {
  struct {
    // A slot of -1 sets no flag, so a row can name none, one or two editions.
    int flags[2];
    uint32_t project;
    int page;
    const char* file;
    Size size;
  } cases[] = {
      {{-1, -1}, 0, kPageLogo1, "logo1_plain.png", {106, 68}},
      {{-1, -1}, 297, kPageLogo1, "logo1_standard.png", {156, 68}},
      {{kEditionLabel, -1}, 297, kPageLogo1, "logo_label.png", {140, 85}},
      {{kEditionOem, -1}, 0, kPageLogo1, "logo1_oem.png", {170, 68}},
      {{-1, -1}, 0, kPageLogo2, "logo2_standard.png", {355, 81}},
      {{-1, -1}, 297, kPageLogo2, "logo2_logo.png", {356, 76}},
      {{kEditionLabel, kEditionOem}, 0, kPageLogo2, "logo_label.png", {140, 85}},
      {{kEditionOem, kEditionLabelMaker}, 0, kPageLogo2, "logo2_oem_label.png", {392, 110}},
      {{kEditionOem, -1}, 0, kPageLogo2, "logo2_oem.png", {312, 41}},
      {{kEditionBaseline, -1}, 297, kPageLogo2, "logo2_baseline.png", {285, 71}},
      {{kEditionLabel, -1}, 0, kPageLogo4, "logo4_label.png", {140, 85}},
  };
  for (const auto& c : cases) {
    // Without this the flags of earlier rows would pile up and decide the later ones.
    reset();
    for (int flag : c.flags) {
      if (flag >= 0) edition_flags[flag] = 1;
    }
    product_params.hw_project = c.project;
    EXPECT_EQ(name_of(c.page), c.file) << page_name(c.page) << " project " << c.project;
    EXPECT_EQ(png_size(page_image(c.page)), c.size) << c.file;
  }
}

TEST_F(ImagesTest, VariantsWithoutAnImage) {
  EXPECT_EQ(page_image(kPageLogo3), nullptr);
  EXPECT_EQ(page_image(kPageLogo4), nullptr);
  // This flag gives kPageLogo4 its image in the table above, but kPageLogo3 still has none.
  edition_flags[kEditionLabel] = 1;
  EXPECT_EQ(page_image(kPageLogo3), nullptr);
  EXPECT_EQ(page_image(kPageIndex), nullptr);
}

TEST_F(ImagesTest, FaviconIsAnIcon) {
  EXPECT_EQ(name_of(kPageFavicon), "favicon_standard.ico");
  edition_flags[kEditionOem] = 1;
  const BuiltinFile* icon = page_image(kPageFavicon);
  ASSERT_NE(icon, nullptr);
  EXPECT_STREQ(icon->name, "favicon_oem.ico");
  // An icon file (type 1) with one picture of 16 by 16; the 16-bit fields are little-endian.
  static const unsigned char kIconHeader[] = {0, 0, 1, 0, 1, 0, 16, 16};
  EXPECT_EQ(memcmp(icon->data, kIconHeader, sizeof kIconHeader), 0);
}
