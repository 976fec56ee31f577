/*
 * Isolates tests from each other on one or many MPI ranks: it snapshots global model parameters
 * and puts them back, turns a thrown abort into text a test can compare, and supplies scratch
 * directories and file helpers. The snapshot is a list of undo closures that the constructor fills
 * and the destructor replays, so it must exist before a test changes anything. Shared directories
 * and files rely on barriers and a broadcast, which all ranks must reach in the same order, while
 * rank 0 alone creates and removes them.
 */
#include "test_support.h"

#include <mpi.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <type_traits>

#include "Core/orvane_format.h"
#include "Core/orvane_glbl.h"
#include "Core/orvane_msgp.h"
#include "Core/orvane_units.h"
#include "Hydro/bktrk_subs.h"
#include "Hydro/hydraulic_structures.h"
#include "Hydro/orvane_init.h"
#include "Hydro/orvane_step.h"
#include "Sediment/sed_mod.h"

namespace orvane_test {

// Queues a closure that refers to v and owns a copy of its present value, so v must outlive the
// saver, as the globals listed below do.
template <class T>
void RunParamSaver::keep(T& v) {
  if constexpr (std::is_array_v<T>) {
    // A C array cannot be restored by plain assignment, so it is split down to single elements,
    // through further dimensions too: a 2 by 3 array leaves six entries in undo_.
    for (auto& x : v) keep(x);
  } else {
    undo_.push_back([&v, old = v] { v = old; });
  }
}

// A global that a test changes but that is not listed here carries its changed value into the next
// test, unless a release call of the test main resets it. start_time and nrec are listed twice;
// both copies are taken before anything changes, so the second restore writes the same value.
RunParamSaver::RunParamSaver() {
  namespace g = orvane_glbl;
  // run parameters
  keep(g::ics), keep(g::rearth_eq), keep(g::rearth_pole), keep(g::ipre), keep(g::ihot);
  keep(g::dt), keep(g::h0), keep(g::inunfl), keep(g::indvel), keep(g::rmaxvel1);
  keep(g::rmaxvel2), keep(g::ieos_type), keep(g::ieos_pres), keep(g::eos_a), keep(g::eos_b);
  keep(g::tempmin), keep(g::tempmax), keep(g::saltmin), keep(g::saltmax), keep(g::ifort12);
  keep(g::stab), keep(g::schk), keep(g::schpsi), keep(g::h_bcc1), keep(g::moitn0);
  keep(g::mxitn0), keep(g::rtol0), keep(g::ihydlg), keep(g::velmin_btrack);
  keep(g::ibtrack_test), keep(g::kr_co), keep(g::s1_mxnbt), keep(g::s2_mxnbt), keep(g::itr_met);
  keep(g::h_tvd), keep(g::eps1_tvd_imp), keep(g::eps2_tvd_imp), keep(g::ihdif);
  keep(g::ihconsv), keep(g::isconsv), keep(g::ihydraulics), keep(g::dzb_min);
  keep(g::ibcc_mean), keep(g::izonal5), keep(g::imm), keep(g::iths_main), keep(g::it_hydro);
  keep(g::time_stamp), keep(g::nonhydro), keep(g::ddensed);
  keep(g::it_main), keep(g::ibdef), keep(g::ibc), keep(g::nws), keep(g::iupwind_mom);
  keep(g::if_source), keep(g::iout_sta), keep(g::nhot), keep(g::nramp), keep(g::dramp);
  keep(g::nrampbc), keep(g::drampbc), keep(g::nrampwind), keep(g::drampwind);
  keep(g::nramp_ss), keep(g::dramp_ss), keep(g::version), keep(g::fdb), keep(g::lfdb);
  keep(g::msc2), keep(g::mdc2), keep(g::ihydro_region), keep(g::ihorcon), keep(g::hvis_coef0);
  keep(g::ishapiro), keep(g::thetai), keep(g::ibtp), keep(g::rnday), keep(g::dtb_min);
  keep(g::dtb_max), keep(g::nchi), keep(g::dzb_decay), keep(g::hmin_man), keep(g::wtiminc);
  keep(g::iwind_form), keep(g::itur), keep(g::mid), keep(g::xlsc0), keep(g::h1_pp), keep(g::h2_pp);
  keep(g::vdmax_pp1), keep(g::vdmax_pp2), keep(g::vdmin_pp1), keep(g::vdmin_pp2);
  keep(g::tdmin_pp1), keep(g::tdmin_pp2), keep(g::step_nu_tr), keep(g::iflux), keep(g::inter_mom);
  keep(g::hw_depth), keep(g::hw_ratio), keep(g::inu_elev), keep(g::inu_uv), keep(g::idrag);
  keep(g::ihhat), keep(g::btrack_nudge), keep(g::irouse_test), keep(g::nramp_elev);
  keep(g::inv_atm_bnd), keep(g::prmsl_ref), keep(g::nspool_sta), keep(g::iharind);
  keep(g::icou_vexa_wwm), keep(g::nstep_wwm), keep(g::hmin_radstress), keep(g::iwbl);
  // output tables (indx_out, outfile_ns, iof_ns: release_param_tables)
  keep(g::outfile), keep(g::variable_nm), keep(g::variable_dim), keep(g::iof), keep(g::noutput);
  keep(g::nspool), keep(g::ihfskip), keep(g::nhot_write);
  // initial state and output set-up
  keep(g::wtime1), keep(g::wtime2), keep(g::time_nu_tr), keep(g::ifile), keep(g::ifile_char);
  keep(g::ifile_len), keep(g::ichan), keep(g::data_format), keep(g::iwbl_itmax);
  keep(g::difnum_max_l2), keep(g::start_time), keep(g::nrec);
  // values initialisation keeps for itself
  namespace k = orvane_init_mod;
  keep(k::cpp_lon), keep(k::cpp_lat), keep(k::shapiro), keep(k::nadv), keep(k::ncor);
  keep(k::latitude), keep(k::coriolis), keep(k::iwindoff), keep(k::dfv0), keep(k::dfh0);
  keep(k::ic_elev), keep(k::sim_year), keep(k::sim_month), keep(k::sim_day), keep(k::sim_hour);
  keep(k::sim_minute), keep(k::sim_second);
  // tracer modules
  keep(g::ntracers), keep(g::ntrs), keep(g::irange_tr), keep(g::tr_mname), keep(g::inu_tr);
  // sizes
  keep(g::ne), keep(g::np), keep(g::ns), keep(g::nea), keep(g::npa), keep(g::nsa);
  keep(g::nea2), keep(g::npa2), keep(g::nsa2), keep(g::ne_global), keep(g::np_global);
  keep(g::ns_global), keep(g::nope_global), keep(g::neta_global), keep(g::mnond_global);
  keep(g::nland_global), keep(g::mnei), keep(g::mnei_p), keep(g::lhas_quad), keep(g::nvrt);
  keep(g::ivcor), keep(g::kz), keep(g::h_s), keep(g::h_c), keep(g::theta_b), keep(g::theta_f);
  keep(g::s_con1), keep(g::nsig), keep(g::lreadll), keep(g::mnei_kr), keep(g::nz_r);
  // boundary conditions, histories and sources
  keep(g::start_time), keep(g::ntip), keep(g::tip_dp), keep(g::nbfr), keep(g::disch_coef);
  keep(g::nettype), keep(g::nfltype), keep(g::nettype2), keep(g::nfltype2), keep(g::nnode_et);
  keep(g::nnode_fl), keep(g::ntrtype1), keep(g::nnode_tr2), keep(g::lflbc), keep(g::th_time2);
  keep(g::th_dt2), keep(g::irec_th), keep(g::nsources), keep(g::nsinks), keep(g::th_time3);
  keep(g::th_dt3);
  // backtracking and structures
  keep(orvane::mxnbt), keep(hydraulic_structures::nhtblocks),
      keep(hydraulic_structures::block_nudge);
  // run length and closure constants (initialisation stages 10 to 13)
  keep(g::ntime), keep(g::nrec), keep(g::islip), keep(g::cmiu0), keep(g::a2_cm03);
  keep(g::eps_min), keep(g::rpub), keep(g::rmub), keep(g::rnub), keep(g::cpsi1), keep(g::cpsi2);
  keep(g::q2min), keep(g::psimin), keep(g::ubs0), keep(g::ubs1), keep(g::ubs2), keep(g::ubs4);
  keep(g::ubs5), keep(g::ubs6), keep(g::ubd0), keep(g::ubd1), keep(g::ubd2), keep(g::ubd3);
  keep(g::ubd4), keep(g::ubd5);
  // values the step's stages carry from one step to the next
  keep(g::fluxsu00), keep(g::srad00), keep(orvane::ramp), keep(orvane::rampbc);
  keep(orvane::rampwind), keep(orvane::ramp_ss);
  // sediment parameters
  namespace s = sed_mod;
  keep(s::g), keep(s::rhom), keep(s::vonkar), keep(s::ntr_l), keep(s::nbed);
  keep(s::newlayer_thick), keep(s::bedload_coeff), keep(s::bdldiffu), keep(s::cdb_min);
  keep(s::cdb_max), keep(s::porosity), keep(s::depo_scale), keep(s::relath);
  keep(s::sed_morph_time), keep(s::dry_slope_cr), keep(s::wet_slope_cr);
  keep(s::bedmass_threshold), keep(s::sed_debug), keep(s::bedload), keep(s::suspended_load);
  keep(s::ised_bc_bot), keep(s::ised_dump), keep(s::ierosion), keep(s::sed_morph);
  keep(s::drag_formulation), keep(s::bedforms_rough), keep(s::comp_ws), keep(s::comp_tauce);
  keep(s::slope_avalanching), keep(s::bedmass_filter), keep(s::slope_formulation);
  keep(s::iwave_ripple), keep(s::irough_bdld), keep(s::nstp), keep(s::nnew);
  keep(s::first_call), keep(s::t_dump), keep(s::ne_dump);
}

// The test main frees the model arrays before it destroys the saver, so restored sizes do not
// stand beside arrays that a test allocated with other sizes.
RunParamSaver::~RunParamSaver() {
  // Replayed backwards, so that if a variable had been saved twice with different values the
  // oldest one would win.
  for (auto it = undo_.rbegin(); it != undo_.rend(); ++it) (*it)();
}

// Catches Aborted alone; other exceptions from f pass through to the test. Global changes f made
// before the abort stay in place.
std::string abort_text(const std::function<void()>& f) {
  try {
    f();
  } catch (const Aborted& a) {
    // Without a newline find gives npos, and substr then takes the whole string.
    const std::string first = a.lines.substr(0, a.lines.find('\n'));
    const std::size_t p = first.find(": ABORT: ");
    if (p == std::string::npos) return "<no text>";
    // The marker is 9 characters long: in "0: ABORT: STEP: fixed text" p is 1, so the text starts
    // at 10 and the result is "STEP: fixed text".
    return std::string(orvane::trim_right(first.substr(p + 9)));
  }
  return "";
}

// The shared form is collective: if one rank skips it, the others hang. The private form makes no
// MPI call. Both leave the process inside the new directory.
TempDir::TempDir(bool private_dir) : private_(private_dir) {
  using namespace orvane_msgp;
  old_ = std::filesystem::current_path().string();
  char buf[4096] = {};
  if (private_) {
    // mkdtemp overwrites the six X in place with a unique suffix, so it needs a writable buffer.
    std::snprintf(buf, sizeof buf, "%s/tmp_r%d_XXXXXX", old_.c_str(), myrank);
    if (!mkdtemp(buf)) std::abort();
    path_ = buf;
    std::filesystem::create_directory(path_ + "/outputs");
    std::filesystem::current_path(path_);
    return;
  }
  if (myrank == 0) {
    std::string tmpl = old_ + "/tmp_XXXXXX";
    std::snprintf(buf, sizeof buf, "%s", tmpl.c_str());
    if (!mkdtemp(buf)) std::abort();
  }
  // Only rank 0 knows the suffix mkdtemp chose. The zero-filled buffer is sent whole, so the count
  // agrees on all ranks and the terminating null travels along.
  orvane_msgp::mpi_check(MPI_Bcast(buf, sizeof buf, MPI_CHAR, 0, comm), "MPI_Bcast");
  path_ = buf;
  if (myrank == 0) std::filesystem::create_directory(path_ + "/outputs");
  // The outputs folder is made after the broadcast, when other ranks already know the path; the
  // barrier keeps them from going on before it exists.
  orvane_msgp::parallel_barrier();
  std::filesystem::current_path(path_);
}

TempDir::~TempDir() {
  // Units are closed before the directory that may hold their files is removed.
  orvane::close_units(1, 2000);
  // Step out before the removal, or relative paths would no longer resolve in this process.
  std::filesystem::current_path(old_);
  if (private_) {
    std::filesystem::remove_all(path_);
    return;
  }
  // Waits until all ranks have closed their units and left, so that rank 0 does not delete files
  // still in use.
  orvane_msgp::parallel_barrier();
  if (orvane_msgp::myrank == 0) std::filesystem::remove_all(path_);
}

std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

void write_file(const std::string& path, const std::string& text) {
  // Replaces an existing file. The stream is flushed and closed on return, so in write_shared this
  // happens before rank 0 reaches the second barrier.
  std::ofstream out(path, std::ios::binary);
  out << text;
}

void write_shared(const std::string& path, const std::string& text) {
  // Nobody may still be reading an earlier version of the file.
  orvane_msgp::parallel_barrier();
  if (orvane_msgp::myrank == 0) write_file(path, text);
  orvane_msgp::parallel_barrier();
}

void remove_shared(const std::string& path) {
  // Nobody may still be reading the file.
  orvane_msgp::parallel_barrier();
  // The result is ignored, so removing a file that is already gone is no error.
  if (orvane_msgp::myrank == 0) std::remove(path.c_str());
  orvane_msgp::parallel_barrier();
}

// Newlines are dropped, and a final one adds no empty entry: "a\nb\n" and "a\nb" both give two
// lines.
std::vector<std::string> read_lines(const std::string& path) {
  std::vector<std::string> r;
  std::ifstream in(path);
  std::string l;
  while (std::getline(in, l)) r.push_back(l);
  return r;
}

}  // namespace orvane_test
