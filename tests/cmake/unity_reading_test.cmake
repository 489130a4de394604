# The reading of the unity batches (cmake/Unity.cmake) on a table of small
# files: of a header, the names it declares at the start of a line; of a
# source file, the names it keeps to itself (its anonymous namespaces and
# its macros). Each row is written to a file of its own and read as the
# configure reads it.
#
#   cmake -DCORVEX_SOURCE_DIR=<project> -DWORK_DIR=<scratch> -P unity_reading_test.cmake
cmake_minimum_required(VERSION 3.25)

set(PROJECT_SOURCE_DIR ${WORK_DIR})
include(${CORVEX_SOURCE_DIR}/cmake/Unity.cmake)

set(rows "")
# row(<name> <header|source> <values> <types> <usings> <text>): the names the
# reading must give, each list space-separated.
function(row name kind values types usings text)
  set(rows ${rows} ${name} PARENT_SCOPE)
  set(kind_${name} ${kind} PARENT_SCOPE)
  set(values_${name} "${values}" PARENT_SCOPE)
  set(types_${name} "${types}" PARENT_SCOPE)
  set(usings_${name} "${usings}" PARENT_SCOPE)
  set(text_${name} "${text}" PARENT_SCOPE)
endfunction()

# What a header declares.
row(function header "parseField" "" "" [=[
int parseField(int value);
]=])
row(attribute_then_function header "parseField" "" "" [=[
[[nodiscard]] bool parseField(int value);
]=])
row(attributes_then_function header "fieldCount" "" "" [=[
[[nodiscard]] [[gnu::pure]] int fieldCount(int value);
]=])
row(attribute_with_argument header "parseOld" "" "" [=[
[[deprecated("use parseField")]] bool parseOld(int value);
]=])
row(attribute_on_a_line_of_its_own header "parseLine" "" "" [=[
[[nodiscard]]
bool parseLine(int value);
]=])
row(attribute_then_constants header "kFirst kSecond" "" "" [=[
[[maybe_unused]] constexpr int kFirst = 0, kSecond = 4;
]=])
row(attribute_after_class_key header "" "FieldResult" "" [=[
class [[nodiscard]] FieldResult {
 public:
  int size = 0;
};
]=])
row(attribute_after_enum_key header "kNone kText" "FieldKind" "" [=[
enum class [[nodiscard]] FieldKind { kNone, kText };
]=])
row(array header "kTable" "" "" [=[
constexpr int kTable[4] = {1, 2, 3, 4};
]=])
row(constants_across_lines header "kFirst kSecond" "" "" [=[
constexpr std::size_t kFirst = 0,
    kSecond = 4;
]=])
row(classes header "" "Holder Box" "" [=[
template <typename T>
class Holder {
  T held;
};
template <typename T> struct Box;
]=])
row(aliases header "" "" "FieldMap=std::map<int,int> string=std::string" [=[
using FieldMap = std::map<int, int>;
using std::string;
]=])
row(not_declarations header "FIELD_LIMIT" "" "" [=[
#define FIELD_LIMIT 4
namespace corvex {
using namespace std::literals;
extern "C" int entry();
int FieldReader::parse(int value);
TEST_F(FieldTest, Reads);
}  // namespace corvex
]=])

# What a source file keeps to itself.
row(private_function source "fail" "" "" [=[
#include <stdexcept>

namespace {

[[noreturn]] void fail(const char* what) {
  throw std::runtime_error(what);
}

}  // namespace

void run() { fail("stop"); }
]=])
row(private_names source "kLimit helper TRACE" "Piece" "Count=int" [=[
#include <cstddef>

#define TRACE(what) (void)(what)

namespace {

constexpr int kLimit = 4;
struct Piece {
  int size;
};
using Count = int;
int helper(int value) { return value + kLimit; }

}  // namespace

int shared(int value) { return helper(value); }
]=])

set(failures "")
foreach(name IN LISTS rows)
  set(file ${WORK_DIR}/${name}.${kind_${name}})
  file(WRITE ${file} "${text_${name}}")
  if(kind_${name} STREQUAL "header")
    _corvex_unity_read_header(${file})
  else()
    _corvex_unity_read_source(${file})
  endif()
  foreach(what values types usings)
    set(read "${_facts_${what}}")
    string(REPLACE " " ";" expected "${${what}_${name}}")
    list(SORT read)
    list(SORT expected)
    if(NOT read STREQUAL expected)
      string(REPLACE ";" " " read "${read}")
      string(REPLACE ";" " " expected "${expected}")
      list(APPEND failures "${name}: ${what} [${read}], expected [${expected}]")
    endif()
  endforeach()
endforeach()
if(failures)
  string(REPLACE ";" "\n  " failures "${failures}")
  message(FATAL_ERROR "the reading differs:\n  ${failures}")
endif()
