// A library for the first-use loader's tests: one function to find, and a count of the times the
// loader ran its constructors.
namespace {
int loads = 0;
struct CountLoad {
  CountLoad() { ++loads; }
} count_load;
}  // namespace

extern "C" int lp_probe_answer() { return 42; }
extern "C" int lp_probe_loads() { return loads; }
