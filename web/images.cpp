// The image variants as data and the walk that picks one.
#include "web/images.h"

#include "core/product.h"
#include "net/if.h"
#include "web/page_table.h"
#include "web/support.h"

namespace {

// Which built-in image a page shows; the first row whose condition holds
// wins, a null file means the page has no image in that variant. Pages
// without a row show the file of their own name.
enum class ImageCase { kAlways, kLabel, kOem, kOemLabelMaker, kBaseline, kLogoProduct, kOtherProduct, kWlanActive };

struct ImageVariant {
  int page;
  ImageCase when;
  const char* file;
};

constexpr ImageVariant kImageVariants[] = {
    {kPageLogo1, ImageCase::kLabel, "logo_label.png"},
    {kPageLogo1, ImageCase::kOem, "logo1_oem.png"},
    {kPageLogo1, ImageCase::kOtherProduct, "logo1_plain.png"},
    {kPageLogo1, ImageCase::kWlanActive, "logo1_wlan.png"},
    {kPageLogo1, ImageCase::kAlways, "logo1_standard.png"},
    {kPageLogo2, ImageCase::kLabel, "logo_label.png"},
    {kPageLogo2, ImageCase::kOemLabelMaker, "logo2_oem_label.png"},
    {kPageLogo2, ImageCase::kOem, "logo2_oem.png"},
    {kPageLogo2, ImageCase::kBaseline, "logo2_baseline.png"},
    {kPageLogo2, ImageCase::kLogoProduct, "logo2_logo.png"},
    {kPageLogo2, ImageCase::kAlways, "logo2_standard.png"},
    {kPageLogo3, ImageCase::kAlways, nullptr},
    {kPageLogo4, ImageCase::kLabel, "logo4_label.png"},
    {kPageLogo4, ImageCase::kAlways, nullptr},
    {kPageFavicon, ImageCase::kOem, "favicon_oem.ico"},
    {kPageFavicon, ImageCase::kAlways, "favicon_standard.ico"},
};

bool image_case_holds(ImageCase when) {
  switch (when) {
    case ImageCase::kAlways: return true;
    case ImageCase::kLabel: return edition_flags[kEditionLabel];
    case ImageCase::kOem: return edition_flags[kEditionOem];
    case ImageCase::kOemLabelMaker: return edition_flags[kEditionOem] && edition_flags[kEditionLabelMaker];
    case ImageCase::kBaseline: return edition_flags[kEditionBaseline];
    case ImageCase::kLogoProduct: return is_logo_product(&product_params);
    case ImageCase::kOtherProduct: return !is_logo_product(&product_params);
    case ImageCase::kWlanActive: return net_wlan_mode() == 1;
  }
  return false;
}

}  // namespace

const BuiltinFile* page_image(int id) {
  for (const ImageVariant& v : kImageVariants) {
    if (v.page != id || !image_case_holds(v.when)) continue;
    return v.file ? builtin_file(v.file) : nullptr;
  }
  return builtin_file(page_name(id));
}

