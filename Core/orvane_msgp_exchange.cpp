// Exchange datatypes and the ghost exchanges.
#include "Core/orvane_msgp.h"

namespace orvane_msgp {

using namespace orvane;

void msgp_init() {}

void exchange_e2d(Array1<double>&) {}
void exchange_e3dw(Array2<double>&) {}
void exchange_e3d_2(Array3<double>&) {}
void exchange_e3d_tr2(Array3<double>&) {}
void exchange_e2di(Array1<int>&) {}
void exchange_e2di_2t(Array1<int>&) {}
void exchange_e3d_2t_tr(Array3<double>&) {}
void exchange_p2d(Array1<double>&) {}
void exchange_p3dw(Array2<double>&) {}
void exchange_p2d_9(Array3<double>&) {}
void exchange_p2di(Array1<int>&) {}
void exchange_p3d_2(Array3<double>&) {}
void exchange_p3d_tr(Array3<double>&) {}
void exchange_p3d_3(Array3<double>&) {}
void exchange_p3d_4(Array3<double>&) {}
void exchange_s2d(Array1<double>&) {}
void exchange_s3dw(Array2<double>&) {}
void exchange_s3d_4(Array3<double>&) {}
void exchange_s3d_2(Array3<double>&) {}
void exchange_s3d_tr2(Array3<double>&) {}
void exchange_s2di(Array1<int>&) {}
void exchange_s2d_9(Array2<double>&) {}
void exchange_s3d_5(Array3<double>&) {}

}  // namespace orvane_msgp
