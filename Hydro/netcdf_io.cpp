// sflux set-up, first half: the control file, the dates, the files of a source and their
// merged time axis, and the failure helpers of the NetCDF readers.
#include "Hydro/netcdf_io.h"

#include <netcdf.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <string>
#include <variant>
#include <vector>

#include "Core/orvane_alloc.h"
#include "Core/orvane_format.h"
#include "Core/orvane_glbl.h"
#include "Core/orvane_log.h"
#include "Core/orvane_msgp.h"
#include "Core/orvane_read.h"
#include "Core/orvane_units.h"

namespace netcdf_io {

using orvane::free_format;
using orvane::sp;
using orvane_glbl::errmsg;
using orvane_msgp::parallel_abort;

namespace {

// This path and those built in get_file_name are relative, so they resolve against the working
// directory of the run.
constexpr const char* kInputsFile = "sflux/sflux_inputs.txt";
constexpr std::string_view kGroup = "sflux_inputs";
// Two records closer than this are the same time [d] (about 86 s).
constexpr double kSameTime = sp(0.001);
constexpr std::size_t kErrTextLength = 80;

// ---------------------------------------------------------------- the key table
using Target = std::variant<int*, double*, bool*, std::string*>;
// Pairs a key of the control file with the global it sets. The alternative held by target also
// selects how store parses the value.
struct Key {
  const char* name;
  Target target;
};

// The table is built once, on the first call. Names are in lower case because assignment() lowers
// the key before comparing. The targets point straight at the globals of the header, so a key
// absent from the file leaves its default in place.
const std::vector<Key>& key_table() {
  static const std::vector<Key> keys = {
      {"start_year", &start_year},
      {"start_month", &start_month},
      {"start_day", &start_day},
      {"start_hour", &start_hour},
      {"utc_start", &utc_start},
      {"air_1_file", &air_1_file},
      {"air_2_file", &air_2_file},
      {"rad_1_file", &rad_1_file},
      {"rad_2_file", &rad_2_file},
      {"prc_1_file", &prc_1_file},
      {"prc_2_file", &prc_2_file},
      {"air_1_relative_weight", &air_1_relative_weight},
      {"air_2_relative_weight", &air_2_relative_weight},
      {"rad_1_relative_weight", &rad_1_relative_weight},
      {"rad_2_relative_weight", &rad_2_relative_weight},
      {"prc_1_relative_weight", &prc_1_relative_weight},
      {"prc_2_relative_weight", &prc_2_relative_weight},
      {"air_1_max_window_hours", &air_1_max_window_hours},
      {"air_2_max_window_hours", &air_2_max_window_hours},
      {"rad_1_max_window_hours", &rad_1_max_window_hours},
      {"rad_2_max_window_hours", &rad_2_max_window_hours},
      {"prc_1_max_window_hours", &prc_1_max_window_hours},
      {"prc_2_max_window_hours", &prc_2_max_window_hours},
      {"air_1_fail_if_missing", &air_1_fail_if_missing},
      {"air_2_fail_if_missing", &air_2_fail_if_missing},
      {"rad_1_fail_if_missing", &rad_1_fail_if_missing},
      {"rad_2_fail_if_missing", &rad_2_fail_if_missing},
      {"prc_1_fail_if_missing", &prc_1_fail_if_missing},
      {"prc_2_fail_if_missing", &prc_2_fail_if_missing},
      {"uwind_name", &uwind_name},
      {"vwind_name", &vwind_name},
      {"prmsl_name", &prmsl_name},
      {"stmp_name", &stmp_name},
      {"spfh_name", &spfh_name},
      {"dlwrf_name", &dlwrf_name},
      {"dswrf_name", &dswrf_name},
      {"prate_name", &prate_name},
  };
  return keys;
}

std::string lower(std::string_view s) {
  std::string r(s);
  // The cast matters because std::tolower is undefined for negative values, which a plain char
  // above 127 can have.
  for (char& c : r) c = char(std::tolower(static_cast<unsigned char>(c)));
  return r;
}

// ---------------------------------------------------------------- the group reader
// Reads the assignments of the &sflux_inputs group, line by line; every refusal names the
// file, the line and the key.
class GroupReader {
 public:
  explicit GroupReader(orvane::FreeReader& rd) : rd_(rd) {}

  // Needs a reader at the start of the file. Separators are skipped first, so a line may hold
  // several assignments, or none. The closing / ends the read at once and nothing after it is
  // looked at; reaching the end of the file before it stops the run.
  void read() {
    find_group();
    while (true) {
      skip_separators();
      if (at_line_end()) {
        if (!next_line()) refuse("the group has no closing /");
        continue;
      }
      if (peek() == '/') return;
      assignment();
    }
  }

 private:
  // The callers carry on as if the tested condition held, for example using k after the null test,
  // so this must not return. The line number is that of the reader's current line.
  [[noreturn]] void refuse(std::string_view what, std::string_view key = {}) {
    std::string t = "get_sflux_inputs: " + rd_.path() + " line " + std::to_string(rd_.line_no()) +
                    ": " + std::string(what);
    if (!key.empty()) t += " (key " + std::string(key) + ")";
    errmsg = free_format(t);
    parallel_abort(errmsg);
  }

  bool next_line() {
    if (!rd_.read_line(line_)) return false;
    pos_ = 0;
    return true;
  }
  // A ! starts a comment and so counts as the end of the line. The quoted branch of assignment()
  // compares pos_ with the line size instead, which lets a ! stand inside quoted text.
  bool at_line_end() const { return pos_ >= line_.size() || line_[pos_] == '!'; }
  // Valid only after at_line_end() has returned false, since pos_ is not checked here.
  char peek() const { return line_[pos_]; }
  static bool blank(char c) { return c == ' ' || c == '\t' || c == '\r'; }
  void skip_blanks() {
    while (pos_ < line_.size() && blank(line_[pos_])) ++pos_;
  }
  void skip_separators() {
    while (pos_ < line_.size() && (blank(line_[pos_]) || line_[pos_] == ',')) ++pos_;
  }

  // Lines before the group are not read.
  void find_group() {
    const std::string start = "&" + std::string(kGroup);
    while (next_line()) {
      skip_blanks();
      // The group name matches in either case. substr shortens the count at the end of the line,
      // so a line shorter than the name simply fails to compare.
      if (lower(std::string_view(line_).substr(pos_, start.size())) != start) continue;
      const std::size_t after = pos_ + start.size();
      // The name must end here: &sflux_inputs2 is another group and is passed over, while
      // &sflux_inputs/ is this group, empty.
      if (after < line_.size() && !blank(line_[after]) && line_[after] != ',' &&
          line_[after] != '!' && line_[after] != '/')
        continue;
      // Reading goes on right behind the name, so assignments on the same line as the group name
      // count too.
      pos_ = after;
      return;
    }
    errmsg = free_format("get_sflux_inputs: ", rd_.path(), ": no &", kGroup, " group");
    parallel_abort(errmsg);
  }

  // Reads one key = value, which has to fit on one line. On entry pos_ is at a character that is
  // no separator, ! or /; on return it is just behind the value, where read() takes over.
  void assignment() {
    const std::size_t b = pos_;
    if (!std::isalpha(static_cast<unsigned char>(line_[pos_])))
      refuse("expected a key at '" + line_.substr(b) + "'");
    while (pos_ < line_.size() &&
           (std::isalnum(static_cast<unsigned char>(line_[pos_])) || line_[pos_] == '_'))
      ++pos_;
    const std::string key = lower(std::string_view(line_).substr(b, pos_ - b));
    const Key* k = nullptr;
    for (const Key& c : key_table())
      if (key == c.name) k = &c;
    if (!k) refuse("unknown key", key);
    skip_blanks();
    if (pos_ >= line_.size() || line_[pos_] != '=') refuse("expected = after the key", key);
    ++pos_;
    skip_blanks();
    // A value on the following line is not looked for, and an empty one such as "start_day = !" is
    // refused rather than keeping the default. An empty quoted text passes this test.
    if (at_line_end()) refuse("no value", key);

    std::string value;
    const bool quoted = line_[pos_] == '\'' || line_[pos_] == '"';
    // Inside quotes blanks, commas, / and ! are ordinary characters. The text ends at the same
    // kind of quote that opened it: 'a''b' gives a'b, and "a'b" gives the same.
    if (quoted) {
      const char q = line_[pos_++];
      while (true) {
        if (pos_ >= line_.size()) refuse("unterminated quoted text", key);
        if (line_[pos_] == q) {
          // A doubled quote stands for one.
          if (pos_ + 1 < line_.size() && line_[pos_ + 1] == q) {
            value += q;
            pos_ += 2;
            continue;
          }
          ++pos_;
          break;
        }
        value += line_[pos_++];
      }
    } else {
      // An unquoted value stops before the character that ends it. For "start_day = 5/" the value
      // is 5 and the / stays in place for read() to see as the end of the group.
      const std::size_t v = pos_;
      while (pos_ < line_.size() && !blank(line_[pos_]) && line_[pos_] != ',' &&
             line_[pos_] != '/' && line_[pos_] != '!')
        ++pos_;
      value = line_.substr(v, pos_ - v);
      if (value.find('*') != std::string::npos) refuse("repeat counts are not accepted", key);
    }
    // An unquoted value has already stopped at one of these characters, so this catches text stuck
    // to a closing quote, as in 'abc'def.
    if (pos_ < line_.size() && !blank(line_[pos_]) && line_[pos_] != ',' && line_[pos_] != '/' &&
        line_[pos_] != '!')
      refuse("unexpected text after the value", key);
    store(*k, value, quoted);
  }

  // Converts by the type of the key's target and writes the global directly. A key given twice is
  // stored twice, so the last value holds.
  void store(const Key& k, const std::string& value, bool quoted) {
    const std::string bad = "bad value '" + value + "'";
    if (auto* p = std::get_if<std::string*>(&k.target)) {
      if (!quoted) refuse("a text must be quoted: '" + value + "'", k.name);
      // Trailing blanks are dropped before the length test and before storing, so padding neither
      // counts toward the limit nor reaches the file names.
      if (orvane::trim_right(value).size() > text_length)
        refuse("text longer than 50 characters", k.name);
      **p = std::string(orvane::trim_right(value));
      return;
    }
    // Numbers and logicals must stand without quotes: '5' is refused where 5 is accepted.
    if (quoted) refuse(bad, k.name);
    if (auto* p = std::get_if<int*>(&k.target)) {
      if (!orvane::parse_int(value, **p)) refuse(bad, k.name);
    } else if (auto* p = std::get_if<double*>(&k.target)) {
      if (!orvane::parse_real(value, **p)) refuse(bad, k.name);
    } else if (auto* p = std::get_if<bool*>(&k.target)) {
      // Only the full spellings listed here pass, in either case: T, .t. and .TRUE. are true, but
      // true without its dots is refused.
      const std::string v = lower(value);
      if (v == "t" || v == ".t." || v == ".true.")
        **p = true;
      else if (v == "f" || v == ".f." || v == ".false.")
        **p = false;
      else
        refuse(bad, k.name);
    }
  }

  orvane::FreeReader& rd_;
  std::string line_;
  std::size_t pos_ = 0;
};

// Detects a key the file did not set by its default of -9999. The limit leaves room for ordinary
// negative values, such as a utc_start of -8.
void start_key_check(double v, const char* message) {
  if (v < -9000) parallel_abort(message);
}

// Pushes out the buffered lines, so that those written so far are not lost if a later step stops
// the run. Ranks other than 0 do nothing.
void flush_mirror() {
  if (orvane_msgp::myrank == 0 && orvane::unit_is_open(orvane::unit::mirror))
    std::fflush(orvane::unit_stream(orvane::unit::mirror));
}

}  // namespace

// ---------------------------------------------------------------- control file and dates
void sflux_inputs_defaults() {
  // These five have no usable default. The value must stay below the -9000 limit of
  // start_key_check, or a missing key would go unnoticed.
  start_year = start_month = start_day = -9999;
  start_hour = utc_start = -9999.0;
  air_1_file = "sflux_air_1", air_2_file = "sflux_air_2";
  rad_1_file = "sflux_rad_1", rad_2_file = "sflux_rad_2";
  prc_1_file = "sflux_prc_1", prc_2_file = "sflux_prc_2";
  air_1_relative_weight = rad_1_relative_weight = prc_1_relative_weight = 1.0;
  air_2_relative_weight = rad_2_relative_weight = prc_2_relative_weight = 99.0;
  air_1_max_window_hours = air_2_max_window_hours = 120.0;
  rad_1_max_window_hours = rad_2_max_window_hours = 24.0;
  prc_1_max_window_hours = prc_2_max_window_hours = 24.0;
  air_1_fail_if_missing = rad_1_fail_if_missing = prc_1_fail_if_missing = true;
  air_2_fail_if_missing = rad_2_fail_if_missing = prc_2_fail_if_missing = false;
  uwind_name = "uwind", vwind_name = "vwind", prmsl_name = "prmsl", stmp_name = "stmp";
  spfh_name = "spfh", dlwrf_name = "dlwrf", dswrf_name = "dswrf", prate_name = "prate";
  start_jdate = 0;
  start_frac_jdate = -9999.0;
  // Without this the next get_sflux_inputs would return at once and leave the defaults in force.
  first_sflux_inputs = true;
}

void get_sflux_inputs() {
  if (!first_sflux_inputs) return;
  // Later calls return at the top, so the values and start dates are set once per run unless
  // sflux_inputs_defaults sets the flag again.
  first_sflux_inputs = false;

  if (!sflux_file_exists(kInputsFile)) parallel_abort("you must have sflux_inputs_file!");
  orvane::FreeReader rd;
  if (!rd.open(kInputsFile)) orvane::read_failure(rd, "get_sflux_inputs: ");
  GroupReader(rd).read();
  rd.close();

  // The five checks come before the date is computed, since jd would turn -9999 into a number
  // without complaint.
  start_key_check(start_year, "sflux_inputs_file: you must supply a value for start_year");
  start_key_check(start_month, "sflux_inputs_file: you must supply a value for start_month");
  start_key_check(start_day, "sflux_inputs_file: you must supply a value for start_day");
  start_key_check(start_hour, "sflux_inputs_file: you must supply a value for start_hour");
  start_key_check(utc_start, "sflux_inputs_file: you must supply a value for utc_start");

  start_jdate = jd(start_year, start_month, start_day);
  // The fraction counts from hour 0 of the start date. With start_hour 6 and utc_start 6 the sum
  // is 12 h, so 0.5 is added to start_jdate. The records in get_times_etc are placed the same way,
  // as a day number plus days.
  start_frac_jdate = (utc_start + start_hour) / 24.0 + start_jdate;
}

int jd(int year, int month, int day) {
  // Integer divisions truncate toward zero, as the formula needs.
  const int a = (month - 14) / 12;
  // For 1 January 2000, a is -1 and the terms are 1 - 32075 + 2483334 + 336 - 51 = 2451545.
  // January and February count with the year before through a. The order of multiplication and
  // division matters, since each division drops its remainder.
  return day - 32075 + 1461 * (year + 4800 + a) / 4 + 367 * (month - 2 - 12 * a) / 12 -
         3 * ((year + 4900 + a) / 100) / 4;
}

// ---------------------------------------------------------------- files and time axes
std::string char_num(int num) {
  // File names carry exactly three digits: 7 gives 007 and 42 gives 042. Negative numbers are not
  // expected.
  if (num >= 1000) parallel_abort("get_char_num: num too large!");
  if (num < 10) return "00" + std::to_string(num);
  if (num < 100) return "0" + std::to_string(num);
  return std::to_string(num);
}

std::string get_file_name(std::string_view prefix, int num) {
  // Built in full: a name cut at 50 characters would name another file.
  return "sflux/" + std::string(orvane::trim_right(prefix)) + "." + char_num(num) + ".nc";
}

bool sflux_file_exists(const std::string& file) {
  std::error_code ec;
  // The error_code overload gives false on a failed query instead of throwing. The open that
  // follows rejects a file that is there but cannot be read.
  if (!std::filesystem::is_regular_file(file, ec)) return false;
  std::FILE* f = std::fopen(file.c_str(), "rb");
  if (!f) return false;
  std::fclose(f);
  return true;
}

void check_err(int status) {
  if (status != NC_NOERR) parallel_abort(orvane::pad_to(nc_strerror(status), kErrTextLength));
}

// Status follows the convention of 0 for success, so callers turn the true of allocate into 0.
void check_allocation(int status, std::string_view routine, std::string_view what) {
  if (status == 0) return;
  errmsg = free_format("allocation error in: ", routine, "; for: ", what);
  parallel_abort(errmsg);
}

void halt_error(std::string_view text) {
  parallel_abort(text);
}

void get_dims(const std::string& file, int& nx, int& ny) {
  int ncid = 0, varid = 0, ndims = 0;
  check_err(nc_open(file.c_str(), NC_NOWRITE, &ncid));
  check_err(nc_inq_varid(ncid, "lat", &varid));
  check_err(nc_inq_varndims(ncid, varid, &ndims));
  // nc_inq_vardimid writes one entry per dimension without knowing the array's size, hence room
  // for the largest number NetCDF allows.
  int dimids[NC_MAX_VAR_DIMS] = {};
  check_err(nc_inq_vardimid(ncid, varid, dimids));
  // Declaration order: the last dimension varies fastest and is nx.
  std::size_t lx = 1, ly = 1;
  // For lat declared as (time, 73, 144) this gives nx = 144 and ny = 73. A dimension that lat does
  // not have keeps the length 1 set above.
  if (ndims >= 1) check_err(nc_inq_dimlen(ncid, dimids[ndims - 1], &lx));
  if (ndims >= 2) check_err(nc_inq_dimlen(ncid, dimids[ndims - 2], &ly));
  check_err(nc_close(ncid));
  nx = int(lx);
  ny = int(ly);
}

void get_file_times(const std::string& file, orvane::Array1<double>& times, int& base_jd,
                    int max_count, int& count) {
  int ncid = 0, varid = 0, ndims = 0;
  check_err(nc_open(file.c_str(), NC_NOWRITE, &ncid));
  check_err(nc_inq_varid(ncid, "time", &varid));
  // The dimension query and the whole-variable read below hold one dimension's values only.
  check_err(nc_inq_varndims(ncid, varid, &ndims));
  if (ndims != 1) {
    errmsg = free_format("get_file_times: time of ", file, " has", ndims, "dimensions, not 1");
    parallel_abort(errmsg);
  }
  int dimid = 0;
  check_err(nc_inq_vardimid(ncid, varid, &dimid));
  std::size_t n = 0;  // a failed length query leaves 0 and reaches check_err below
  const int status = nc_inq_dimlen(ncid, dimid, &n);
  // The limit is tested before n is narrowed to int, and also bounds the buffer allocated below.
  if (n > std::size_t(max_count)) parallel_abort("sflux:num_file_times .gt. max_file_times!");
  check_err(status);
  count = int(n);

  std::vector<float> t(n);
  if (n > 0) check_err(nc_get_var_float(ncid, varid, t.data()));
  times.deallocate();
  // An empty file still gets an array of one element, while count stays 0 and tells the callers
  // that it holds no record.
  check_allocation(times.allocate(count > 0 ? count : 1) ? 0 : 1, "get_file_times", "times");
  for (int j = 1; j <= count; ++j) times(j) = double(t[std::size_t(j - 1)]);

  // A missing attribute leaves the length at 0, shorter than the three fields needed.
  std::size_t len = 0;
  (void)nc_inq_attlen(ncid, varid, "base_date", &len);
  if (len < 3) parallel_abort("insufficient fields in base_date!");
  orvane::Array1<int> date;
  // The whole attribute is copied by the read below, so the array takes its full length although
  // only year, month and day are used.
  check_allocation(date.allocate(int(len)) ? 0 : 1, "get_file_times", "base_date");
  (void)nc_get_att_int(ncid, varid, "base_date", date.data());
  base_jd = jd(date(1), date(2), date(3));
  check_err(nc_close(ncid));
}

// Index is written only on a match and otherwise keeps the caller's value; with several matches
// the last one wins. Found and later can both be false, for a time that falls between or before
// the existing ones.
void check_times(double time, const orvane::Array1<double>& times, int n, int& index, bool& found,
                 bool& later) {
  found = false;
  for (int m = 1; m <= n; ++m)
    if (std::abs(time - times(m)) <= kSameTime) {
      found = true;
      index = m;
    }
  // The test on n comes first, so times(0) is never read on an empty axis.
  later = n == 0 || time > times(n) + kSameTime;
}

void get_times_etc(sflux_dataset& info) {
  // Files are used up to the first missing number.
  int num_files = 0;
  while (sflux_file_exists(get_file_name(info.prefix, num_files + 1))) ++num_files;
  if (num_files > max_files) parallel_abort("num_files exceeds max_files!");
  info.num_files = num_files;

  // File 1 sets the grid for the source and must exist; get_dataset_info makes sure of that before
  // calling.
  get_dims(get_file_name(info.prefix, 1), info.nx, info.ny);

  std::vector<orvane::Array1<double>> file_times;
  std::vector<int> counts;
  orvane::create_or_stop("allocation error in: get_times_etc; for: file times", [&] {
    file_times.resize(std::size_t(num_files));
    counts.assign(std::size_t(num_files), 0);
  });
  info.base_jd.deallocate();
  check_allocation(info.base_jd.allocate(num_files) ? 0 : 1, "get_times_etc", "base_jd");
  std::int64_t total = 0;
  for (int k = 1; k <= num_files; ++k) {
    const std::string file = get_file_name(info.prefix, k);
    int nx = 0, ny = 0;
    get_dims(file, nx, ny);
    // The source keeps a single nx and ny, so every file has to share the grid of file 1.
    if (nx != info.nx || ny != info.ny) parallel_abort("nx and/or ny mismatch!");
    int n = 0;
    get_file_times(file, file_times[std::size_t(k - 1)], info.base_jd(k), max_file_times, n);
    if (n > max_times) parallel_abort("num_file_times exceeds max_times!");
    counts[std::size_t(k - 1)] = n;
    total += n;
  }

  // The merged axis never holds more than every record, nor more than max_times.
  const int room = int(std::min<std::int64_t>(std::max<std::int64_t>(total, 1), max_times));
  info.times.deallocate(), info.file_num.deallocate(), info.time_num.deallocate();
  check_allocation(
      info.times.allocate(room) && info.file_num.allocate(room) && info.time_num.allocate(room) ? 0
                                                                                                : 1,
      "get_times_etc", "times");
  // A reference, so info.num_times follows each record added.
  int& nt = info.num_times;
  nt = 0;
  for (int k = 1; k <= num_files; ++k) {
    const orvane::Array1<double>& t = file_times[std::size_t(k - 1)];
    for (int j = 1; j <= counts[std::size_t(k - 1)]; ++j) {
      // Puts records of files with different base dates on one axis: base day 2451545 and a record
      // at 0.25 give 2451545.25.
      const double time = info.base_jd(k) + t(j);
      if (k == 1) {
        // The first file is taken as it stands.
        ++nt;
        info.times(nt) = time, info.file_num(nt) = 1, info.time_num(nt) = j;
        continue;
      }
      int m = 0;
      bool found = false, later = false;
      check_times(time, info.times, nt, m, found, later);
      // On a match times(m) keeps its first value and only the source of the data changes. A
      // record neither matched nor later is left out: with the axis at 10.0 and 10.25, a record at
      // 10.125 is dropped, while 10.5 is appended. Appending only later times keeps an ascending
      // axis ascending.
      if (found) {
        // A later file overrides an earlier one at the same time.
        info.file_num(m) = k, info.time_num(m) = j;
      } else if (later) {
        if (nt >= max_times) parallel_abort("num_times exceeds max_times!");
        ++nt;
        info.times(nt) = time, info.file_num(nt) = k, info.time_num(nt) = j;
      }
    }
  }

  orvane::mirror_line(free_format("num_files = ", info.num_files));
  orvane::mirror_line(free_format("num_times = ", nt));
  // When every file is empty the axis has no first or last value, so 0.0 is printed instead of
  // reading an unset element.
  orvane::mirror_line(free_format("first time = ", nt > 0 ? info.times(1) : 0.0));
  orvane::mirror_line(free_format("last  time = ", nt > 0 ? info.times(nt) : 0.0));
  flush_mirror();
}

void get_dataset_info(sflux_dataset& info) {
  info.exist = sflux_file_exists(get_file_name(info.prefix, 1));
  orvane::mirror_line("");
  orvane::mirror_line(
      free_format("netCDF dataset and existence: ", orvane::trim_right(info.prefix), info.exist));
  orvane::mirror_line("");
  flush_mirror();
  // A missing optional source returns with exist false and its other fields untouched, so callers
  // must test exist before using them.
  if (!info.exist) {
    if (info.fail_if_missing) {
      errmsg = free_format("missing dataset: ", orvane::pad_to(info.prefix, text_length));
      parallel_abort(errmsg);
    }
    return;
  }
  orvane::mirror_line(
      free_format("getting additional info for: ", orvane::pad_to(info.prefix, text_length)));
  flush_mirror();

  // This must come first: it fills nx and ny in the info that set_up_source_grid then receives.
  get_times_etc(info);
  set_up_source_grid(info);
}

}  // namespace netcdf_io
