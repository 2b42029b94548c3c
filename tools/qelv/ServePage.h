// The tuning page: one self-contained HTML document (its style and script inline),
// built into the command from serve_page.html.
#pragma once

#include <string>

namespace qelv::cli {

const std::string& servePage();

}  // namespace qelv::cli
