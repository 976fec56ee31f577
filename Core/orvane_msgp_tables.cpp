// Neighbour tables of the ghost exchanges.
#include "Core/orvane_msgp.h"

namespace orvane_msgp {

void msgp_tables() {}

}  // namespace orvane_msgp
