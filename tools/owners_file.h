// The owner table a probe may find in its set-up directory: owners.txt, one 0-based rank per
// global element, read in place of the partitioner's split.
#pragma once

#include <string>
#include <string_view>

#include "Core/orvane_alloc.h"
#include "Core/orvane_format.h"
#include "Core/orvane_glbl.h"
#include "Core/orvane_msgp.h"
#include "Core/orvane_read.h"

namespace orvane_tools {

// Element count of line 2 of hgrid.gr3.
inline int hgrid_element_count(std::string_view tool) {
  orvane::FreeReader rd;
  std::string title;
  int ne_g = 0, np_g = 0;
  if (!rd.open("hgrid.gr3")) orvane_msgp::parallel_abort("AQUIRE_HGRID: open(14) failure");
  if (!rd.read_line(title) || !rd.read(ne_g, np_g) || ne_g < 1)
    orvane::read_failure(rd, std::string(tool) + ": hgrid.gr3: ");
  return ne_g;
}

inline bool has_owners_file() {
  orvane::FreeReader rd;
  return rd.open("owners.txt");
}

// Reads owners.txt into iegrpv (ne_global entries); stops on a short file or a rank outside
// 0..nproc-1.
inline void read_owners_file(std::string_view tool) {
  using namespace orvane_glbl;
  const int n = hgrid_element_count(tool);
  iegrpv.deallocate();
  orvane::alloc_or_stop(std::string(tool) + ": iegrpv allocation failure", iegrpv, n);
  orvane::FreeReader rd;
  if (!rd.open("owners.txt")) orvane_msgp::parallel_abort(std::string(tool) + ": no owners.txt");
  const std::string prefix = std::string(tool) + ": owners.txt: ";
  for (int ie = 1; ie <= n; ++ie) {
    orvane::read_or_stop(rd, prefix, iegrpv(ie));
    if (iegrpv(ie) < 0 || iegrpv(ie) >= orvane_msgp::nproc) {
      errmsg = orvane::free_format(tool, ": owners.txt: rank out of range at element", ie);
      orvane_msgp::parallel_abort(errmsg);
    }
  }
}

}  // namespace orvane_tools
