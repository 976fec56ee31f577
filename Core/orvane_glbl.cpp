/*
 * Builds the cyclic index tables of triangles and quadrilaterals, and looks up or frees the flat
 * global-to-local lists.
 */
#include "Core/orvane_glbl.h"

#include "Core/orvane_msgp.h"

namespace orvane_glbl {

void init_index_tables() {
  if (!nxq.allocate(3, 4, 4) || !nx.allocate(3, 2) || !ixi_n.allocate(4) || !iet_n.allocate(4))
    orvane_msgp::parallel_abort("INIT: index tables allocation failure");
  for (int n = 3; n <= 4; ++n)
    for (int j = 1; j <= n; ++j)
      for (int k = 1; k <= n - 1; ++k) {
        // Steps k nodes on from j and wraps past n: n = 4, j = 3, k = 2 gives 5, then 1.
        int v = j + k;
        if (v > n) v -= n;
        if (v < 1 || v > n) orvane_msgp::parallel_abort("INIT: nx wrong");
        nxq(k, j, n) = v;
      }
  for (int i = 1; i <= 3; ++i)
    for (int j = 1; j <= 2; ++j) {
      int v = i + j;
      if (v > 3) v -= 3;
      nx(i, j) = v;
    }
  const int xi[4] = {-1, 1, 1, -1}, et[4] = {-1, -1, 1, 1};
  for (int i = 1; i <= 4; ++i) ixi_n(i) = xi[i - 1], iet_n(i) = et[i - 1];
}

// ---------------------------------------------------------------- global-to-local lists (grids)

int local_of(const GlList& gl, int k) {
  // The empty-list test must precede head, which would otherwise read an entry of a later list or
  // run past the end.
  if (k < 1 || k > gl.count() || gl.length(k) == 0) return 0;
  const llist_type& h = gl.head(k);
  return h.rank == orvane_msgp::myrank ? h.id : 0;
}

void release_llist(GlList& gl) {
  gl.ent.clear();
  gl.ent.shrink_to_fit();
}

void release_gl(int count, GlList& gl) {
  (void)count;  // the flat storage knows its own size
  release_llist(gl);
  // Clearing the offsets makes count() 0, so local_of then returns 0 for any k.
  gl.off.clear();
  gl.off.shrink_to_fit();
}

}  // namespace orvane_glbl
