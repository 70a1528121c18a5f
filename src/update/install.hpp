// Installing a release over the running executable: one update at a time per directory, the
// download beside the executable, then the replacement.
#pragma once

#include <string>

#include "update/release_lookup.hpp"
#include "util/error.hpp"
#include "util/output.hpp"

namespace update {

// Downloads `release` to `executable` followed by ".new" (checked against its checksum file
// unless `skip_verify`), makes it executable and puts it in the place of `executable`, keeping
// the old one as ".old" until the end. Holds the directory's lock throughout: a second update
// of the same executable fails with "another update of <executable> is in progress". A
// failure leaves no half-installed download behind and removes nothing that is not ours.
// Reports its steps on `out`.
util::Status InstallRelease(const ReleaseLocation& release, const std::string& executable,
                            bool skip_verify, const util::Writer& out);

}  // namespace update
