#pragma once

// The category kind lives below both the framework installer and the record tables, which
// name its texts; the framework installer knows it under its own namespace too.
#include "common/instance_layout/framework_category_kind.h"

namespace morvantel::core::framework {

using common::instance_layout::FrameworkCategoryFromNumber;
using common::instance_layout::FrameworkCategoryKind;
using common::instance_layout::FrameworkCategoryName;
using common::instance_layout::kAllFrameworkCategories;
using common::instance_layout::ParseFrameworkCategory;

}  // namespace morvantel::core::framework
