# Unity builds: a target's C++ sources compiled a few at a time as one
# translation unit, so that what they share (the headers, GoogleTest's and the
# standard library's templates, the rooms' inline functions) is compiled once
# per batch instead of once per file.
#
#   corvex_unity(<target>...)
#
# does nothing unless CORVEX_UNITY_BUILD is on.
#
# Files of one batch share one translation unit: what one keeps to itself
# (the names of its anonymous namespaces, its macros) the others see. So two
# files share a batch only where neither mentions a name the other keeps to
# itself, and neither keeps to itself a name that a header the other includes
# declares, and a file with a using-directive for a namespace never shares
# one with a file that keeps to itself a name a header declares in it: no
# redefinition, no call that turns ambiguous or quietly goes to another
# file's function. At configure time each file is read for the names it
# defines at the start of a line inside "namespace {" ... "}  // namespace",
# its #defines and its using-directives, each header of the project for the
# names it declares at the start of a line and the namespaces it opens, and a
# file goes to the first batch, from the one its path hashes to, that it may
# share. A new file therefore never meets a file it may not share a batch
# with, and the others keep their batches unless it takes the place of one
# of them.
#
# The batches follow the text of the files: the files read are inputs of the
# configure, so the build configures the tree again when one of them
# changed. The tree keeps what it read of each file (by the file's content)
# and the batches of each target (by what was read of its files and of the
# headers): a configure reads only the files that changed since the last
# one, and places again only the targets whose reading changed.
#
# The reading expects the layout of this project's sources: a name kept to
# itself at the start of its line, an anonymous namespace opened at the start
# of a line and closed by "}  // namespace" (else it runs to the end of the
# file). A clash it could not see mostly fails the build with the compiler's
# redefinition or ambiguity error naming both files: give one of the two
# names another, or keep the file out of the batches with
#   set_source_files_properties(<file> TARGET_DIRECTORY <target> PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
option(CORVEX_UNITY_BUILD "Compile each target's sources in batches (unity build)" OFF)
set(CORVEX_UNITY_BATCH 8 CACHE STRING "The number of files a unity batch holds at most, on average")

# Stand-ins for ";", "[" and "]" in the text read, a name, the folders an include
# is looked for in after the including file's own, and a digest of this file
# (the reading's own text).
string(ASCII 29 _semicolon)
string(ASCII 30 _bracket)
string(ASCII 31 _closing)
set(_id "[A-Za-z_][A-Za-z0-9_]*")
set(_corvex_unity_roots ${PROJECT_SOURCE_DIR}/src ${PROJECT_SOURCE_DIR}/include ${PROJECT_SOURCE_DIR}
                        ${PROJECT_SOURCE_DIR}/tests/support)
file(MD5 ${CMAKE_CURRENT_LIST_FILE} _corvex_unity_reading)

# The names <text> defines at the start of a line: in <out>_types the
# classes and enumerations, in <out>_usings the names of aliases and
# using-declarations as name=what it stands for, in <out>_values the rest
# (functions, variables, enumerators, macros).
macro(_corvex_unity_names text out)
  set(${out}_values "")
  set(${out}_types "")
  set(${out}_usings "")
  # Attributes ([[nodiscard]], [[deprecated("...")]]) stand before a
  # declaration's first word or after a class key: read as if they were not
  # there.
  string(REGEX REPLACE "${_bracket}${_bracket}[^${_closing}]*${_closing}${_closing}[ \t]*" "" _unattributed "${text}")
  string(REGEX MATCHALL "\n[A-Za-z_#${_bracket}][^\n]*" _lines "\n${_unattributed}")
  foreach(_line IN LISTS _lines)
    if(_line MATCHES "^\n#[ \t]*define[ \t]+(${_id})")
      list(APPEND ${out}_values ${CMAKE_MATCH_1})
    elseif(_line MATCHES "^\n(namespace|using[ \t]+namespace|return|extern[ \t]+\"|#)")
      continue()
    elseif(_line MATCHES "^\nusing[ \t]+(${_id})[ \t]*=([^${_semicolon}]*)")
      set(_name ${CMAKE_MATCH_1})
      string(REGEX REPLACE "[ \t]" "" _meaning "${CMAKE_MATCH_2}")
      list(APPEND ${out}_usings "${_name}=${_meaning}")
    elseif(_line MATCHES "^\nusing[ \t]+(([A-Za-z0-9_:]*::)?(${_id}))[ \t]*${_semicolon}")
      list(APPEND ${out}_usings "${CMAKE_MATCH_3}=${CMAKE_MATCH_1}")
    elseif(_line MATCHES "^\n(template[ \t]*<.*>[ \t]*)?(class|struct|union|enum)[ \t]+((class|struct)[ \t]+)?(${_id})")
      list(APPEND ${out}_types ${CMAKE_MATCH_5})
    else()
      # A declaration: the last name before the first of = ( { ; [, unless
      # it is qualified (Class::member belongs to a class declared elsewhere)
      # or a macro's use (TEST_F(...)).
      string(REGEX MATCH "^\n[^=({${_semicolon}${_bracket}]*" _head "${_line}")
      string(LENGTH "${_head}" _length)
      string(SUBSTRING "${_line}" ${_length} 1 _next)
      if(NOT _next STREQUAL "" AND _head MATCHES "(^|[^A-Za-z0-9_:])(${_id})[ \t]*$")
        set(_name ${CMAKE_MATCH_2})
        string(TOUPPER "${_name}" _upper)
        if(NOT (_next STREQUAL "(" AND _upper STREQUAL _name))
          list(APPEND ${out}_values ${_name})
        endif()
      endif()
    endif()
  endforeach()
  # Every name a declaration at the start of a line sets, across its lines
  # (constexpr std::size_t kFirst = 0,\n    kSecond = 4;), and the
  # enumerators of an enumeration opened at the start of a line.
  string(REGEX MATCHALL "\n(static|inline|constexpr|const|constinit)[ \t][^${_semicolon}{(]*${_semicolon}" _statements
         "\n${_unattributed}")
  foreach(_statement IN LISTS _statements)
    string(REGEX MATCHALL "(${_id})[ \t\n]*=[^=]" _assigned "${_statement}")
    foreach(_item IN LISTS _assigned)
      string(REGEX MATCH "^${_id}" _name "${_item}")
      list(APPEND ${out}_values ${_name})
    endforeach()
  endforeach()
  string(REGEX MATCHALL "\nenum[^{}${_semicolon}]*{[^}]*}" _enumerations "\n${_unattributed}")
  foreach(_enumeration IN LISTS _enumerations)
    string(REGEX MATCHALL "[{,][ \t\n]*${_id}" _enumerators "${_enumeration}")
    foreach(_item IN LISTS _enumerators)
      string(REGEX MATCH "${_id}$" _name "${_item}")
      list(APPEND ${out}_values ${_name})
    endforeach()
  endforeach()
  list(REMOVE_ITEM ${out}_values auto bool char const constexpr decltype delete double float int long main new
                                 noexcept operator return short signed sizeof static static_assert this unsigned void)
  list(REMOVE_DUPLICATES ${out}_values)
  list(REMOVE_DUPLICATES ${out}_types)
endmacro()

# A header's name as a part of a variable's name, in <out>.
macro(_corvex_unity_key path out)
  file(RELATIVE_PATH ${out} ${PROJECT_SOURCE_DIR} ${path})
  string(MAKE_C_IDENTIFIER "${${out}}" ${out})
endmacro()

# Reads <file> into _content, with stand-ins for ";", "[", "]" and "\",
# which would split or join the items of CMake lists; the project headers it
# includes into _includes, resolved as the compiler would (beside the file,
# then below the include folders).
macro(_corvex_unity_read file)
  file(READ ${file} _content)
  string(REPLACE "\\" "/" _content "${_content}")
  string(REPLACE ";" "${_semicolon}" _content "${_content}")
  string(REPLACE "[" "${_bracket}" _content "${_content}")
  string(REPLACE "]" "${_closing}" _content "${_content}")
  get_filename_component(_folder ${file} DIRECTORY)
  string(REGEX MATCHALL "\n#[ \t]*include[ \t]*\"[^\"]+\"" _found "\n${_content}")
  set(_includes "")
  foreach(_include IN LISTS _found)
    string(REGEX REPLACE ".*\"([^\"]+)\"" "\\1" _include "${_include}")
    foreach(_root ${_folder} ${_corvex_unity_roots})
      if(EXISTS ${_root}/${_include})
        set(_header "${_root}/${_include}")
        cmake_path(NORMAL_PATH _header)
        _corvex_unity_key(${_header} _header)
        list(APPEND _includes ${_header})
        break()
      endif()
    endforeach()
  endforeach()
endmacro()

# Whether the file being placed may join batch <batch>: an empty "clash", or
# what keeps it out.
macro(_corvex_unity_clash batch)
  set(clash "")
  # A function, variable or macro of the file that a file of the batch
  # mentions, or of a file of the batch that the file mentions.
  foreach(name IN LISTS values_${index})
    if(DEFINED word_${batch}_${name})
      set(clash "${name}, mentioned by the batch")
    endif()
  endforeach()
  foreach(name IN LISTS values_of_${batch})
    if(DEFINED mentioned_${name})
      set(clash "${name} of the batch, mentioned by the file")
    endif()
  endforeach()
  # A using-directive beside a name kept to itself that a header declares
  # in the directive's namespace.
  foreach(namespace IN LISTS directives_${index})
    if(DEFINED shadow_${batch}_${namespace})
      set(clash "using namespace ${namespace}, beside ${shadow_${batch}_${namespace}} of the batch")
    endif()
  endforeach()
  foreach(shadow IN LISTS shadows_${index})
    string(REGEX MATCH "^[^=]*" namespace "${shadow}")
    if(DEFINED directive_${batch}_${namespace})
      set(clash "${shadow}, beside using namespace ${namespace} of the batch")
    endif()
  endforeach()
  # A class or alias that a file of the batch defines too, a
  # using-declaration of the same name for another thing.
  foreach(name IN LISTS types_${index})
    if(DEFINED defined_${batch}_${name})
      set(clash "${name}, defined by the batch")
    endif()
  endforeach()
  foreach(using IN LISTS usings_${index})
    string(REGEX MATCH "^[^=]*" name "${using}")
    string(REGEX REPLACE "^[^=]*=" "" meaning "${using}")
    if(DEFINED defined_${batch}_${name} AND NOT defined_${batch}_${name} STREQUAL meaning)
      set(clash "${name}, defined otherwise by the batch")
    endif()
    foreach(header IN LISTS declared_${name})
      if(DEFINED header_${batch}_${header} AND NOT DEFINED included_${header}
         AND NOT "${meaning_${header}_${name}}" STREQUAL meaning)
        set(clash "${name}, declared otherwise by ${header} of the batch")
      endif()
    endforeach()
  endforeach()
  # What the file keeps to itself declared by a header of the batch
  # that the file does not include; what a file of the batch keeps to
  # itself declared by a header the file brings to the batch.
  foreach(name IN LISTS values_${index} types_${index})
    foreach(header IN LISTS declared_${name})
      if(DEFINED header_${batch}_${header} AND NOT DEFINED included_${header})
        set(clash "${name}, declared by ${header} of the batch")
      endif()
    endforeach()
  endforeach()
  foreach(name IN LISTS values_of_${batch} types_of_${batch})
    foreach(header IN LISTS declared_${name})
      if(DEFINED included_${header} AND NOT DEFINED header_${batch}_${header})
        set(clash "${name} of the batch, declared by ${header}")
      endif()
    endforeach()
  endforeach()
  foreach(using IN LISTS usings_of_${batch})
    string(REGEX MATCH "^[^=]*" name "${using}")
    string(REGEX REPLACE "^[^=]*=" "" meaning "${using}")
    foreach(header IN LISTS declared_${name})
      if(DEFINED included_${header} AND NOT DEFINED header_${batch}_${header}
         AND NOT "${meaning_${header}_${name}}" STREQUAL meaning)
        set(clash "${name} of the batch, declared otherwise by ${header}")
      endif()
    endforeach()
  endforeach()
endmacro()

# Places the files of the target being batched (files, count, and per file
# the facts corvex_unity gathered) in batches: in "placed" the batch of each
# file, in the order of files.
macro(_corvex_unity_place)
  set(placed "")
  # Per file: the headers it includes, directly or through others
  # (closure_<n>); shadows_<n>: namespace=name for each name it keeps to
  # itself that a header declares, where a header opens that namespace. A
  # using-directive at namespace scope reaches every file after it in the
  # batch and brings its namespace's names beside theirs, where one may be a
  # better overload than a file's own: so a file with one never shares a
  # batch with a file that keeps to itself a name that a header declares in
  # that namespace (or in any namespace the header opens).
  set(index 0)
  foreach(path IN LISTS files)
    math(EXPR index "${index} + 1")
    set(closure "")
    set(pending ${includes_of_${index}})
    while(pending)
      list(POP_FRONT pending header)
      if(NOT header IN_LIST closure)
        list(APPEND closure ${header})
        list(APPEND pending ${includes_${header}})
      endif()
    endwhile()
    set(closure_${index} ${closure})
    set(shadows_${index} "")
    set(own ${values_${index}} ${types_${index}})
    foreach(using IN LISTS usings_${index})
      string(REGEX MATCH "^[^=]*" name "${using}")
      list(APPEND own ${name})
    endforeach()
    foreach(name IN LISTS own)
      foreach(header IN LISTS declared_${name})
        foreach(namespace IN LISTS namespaces_${header})
          list(APPEND shadows_${index} "${namespace}=${name}")
        endforeach()
      endforeach()
    endforeach()
    foreach(name IN LISTS values_${index})
      set(private_value_${name} ON)
      list(APPEND marks private_value_${name})
    endforeach()
  endforeach()

  # The number of batches: the smallest power of two that keeps them at
  # CORVEX_UNITY_BATCH files or fewer on average.
  set(batches 1)
  math(EXPR average "${count}")
  while(average GREATER CORVEX_UNITY_BATCH)
    math(EXPR batches "${batches} * 2")
    math(EXPR average "(${count} + ${batches} - 1) / ${batches}")
  endwhile()
  math(EXPR last "${batches} - 1")
  # Per batch b: values_of_<b> and types_of_<b> list what its files keep to
  # themselves; word_<b>_<name> marks the words of its files that some
  # file of the target keeps to itself as a value, defined_<b>_<name> the
  # names its files keep to themselves (a using-declaration's by what it
  # names), header_<b>_<header> the headers its files include.
  foreach(batch RANGE ${last})
    set(values_of_${batch} "")
    set(types_of_${batch} "")
    set(usings_of_${batch} "")
    list(APPEND marks values_of_${batch} types_of_${batch} usings_of_${batch})
  endforeach()
  set(index 0)
  foreach(path IN LISTS files)
    math(EXPR index "${index} + 1")
    set(words "")
    foreach(word IN LISTS words_${index})
      if(DEFINED private_value_${word})
        list(APPEND words ${word})
        set(mentioned_${word} ON)
      endif()
    endforeach()
    foreach(header IN LISTS closure_${index})
      set(included_${header} ON)
    endforeach()

    file(RELATIVE_PATH relative ${PROJECT_SOURCE_DIR} ${path})
    string(MD5 hash "${relative}")
    string(SUBSTRING ${hash} 0 6 hash)
    math(EXPR batch "0x${hash} % ${batches}")
    set(chosen "")
    foreach(step RANGE ${last})
      _corvex_unity_clash(${batch})
      if(clash STREQUAL "")
        set(chosen ${batch})
        break()
      endif()
      if(DEFINED ENV{CORVEX_UNITY_DEBUG})
        message("${target}: ${path} not in batch ${batch}: ${clash}")
      endif()
      math(EXPR batch "(${batch} + 1) % ${batches}")
    endforeach()

    foreach(word IN LISTS words)
      unset(mentioned_${word})
    endforeach()
    foreach(header IN LISTS closure_${index})
      unset(included_${header})
    endforeach()
    # Past the batches the target was meant to have: one more, from the
    # first that the file may join (as many as needed).
    set(batch ${batches})
    while(chosen STREQUAL "")
      if(NOT DEFINED values_of_${batch})
        set(values_of_${batch} "")
        set(types_of_${batch} "")
        set(usings_of_${batch} "")
        list(APPEND marks values_of_${batch} types_of_${batch} usings_of_${batch})
      endif()
      _corvex_unity_clash(${batch})
      if(clash STREQUAL "")
        set(chosen ${batch})
      endif()
      math(EXPR batch "${batch} + 1")
    endwhile()
    foreach(namespace IN LISTS directives_${index})
      set(directive_${chosen}_${namespace} ON)
      list(APPEND marks directive_${chosen}_${namespace})
    endforeach()
    foreach(shadow IN LISTS shadows_${index})
      string(REGEX MATCH "^[^=]*" namespace "${shadow}")
      string(REGEX REPLACE "^[^=]*=" "" name "${shadow}")
      set(shadow_${chosen}_${namespace} ${name})
      list(APPEND marks shadow_${chosen}_${namespace})
    endforeach()
    list(APPEND values_of_${chosen} ${values_${index}})
    list(APPEND types_of_${chosen} ${types_${index}})
    foreach(word IN LISTS words)
      set(word_${chosen}_${word} ON)
      list(APPEND marks word_${chosen}_${word})
    endforeach()
    foreach(name IN LISTS values_${index} types_${index})
      set(defined_${chosen}_${name} ON)
      list(APPEND marks defined_${chosen}_${name})
    endforeach()
    foreach(using IN LISTS usings_${index})
      string(REGEX MATCH "^[^=]*" name "${using}")
      string(REGEX REPLACE "^[^=]*=" "" meaning "${using}")
      if(NOT DEFINED defined_${chosen}_${name})
        set(defined_${chosen}_${name} "${meaning}")
        list(APPEND marks defined_${chosen}_${name})
        list(APPEND usings_of_${chosen} "${using}")
      endif()
    endforeach()
    foreach(header IN LISTS closure_${index})
      set(header_${chosen}_${header} ON)
      list(APPEND marks header_${chosen}_${header})
    endforeach()
    list(APPEND placed ${chosen})
  endforeach()
  foreach(mark IN LISTS marks)
    unset(${mark})
  endforeach()
endmacro()

# What a header tells the batches, in _facts_<name>: the project headers it
# includes (includes), the namespaces it opens (namespaces), the names it
# declares at the start of a line (values, types, usings, as
# _corvex_unity_names gives them).
macro(_corvex_unity_read_header file)
  _corvex_unity_read(${file})
  set(_facts_includes ${_includes})
  string(REGEX MATCHALL "namespace[ \t]+[A-Za-z0-9_:]+[ \t\n]*{" _opened "${_content}")
  set(_facts_namespaces "")
  foreach(_namespace IN LISTS _opened)
    string(REGEX MATCHALL "${_id}" _parts "${_namespace}")
    list(REMOVE_ITEM _parts namespace)
    list(APPEND _facts_namespaces ${_parts})
  endforeach()
  _corvex_unity_names("${_content}" _names)
  set(_facts_values ${_names_values})
  set(_facts_types ${_names_types})
  set(_facts_usings ${_names_usings})
  set(_facts_directives "")
  set(_facts_words "")
endmacro()

# What a source file tells the batches, in _facts_<name>: the project
# headers it includes (includes); what it keeps to itself, the names defined
# at the start of a line in its anonymous namespaces and its macros (values,
# types, usings); the namespaces of its using-directives (directives); the
# words of its code (words).
macro(_corvex_unity_read_source file)
  _corvex_unity_read(${file})
  set(_facts_includes ${_includes})
  set(_facts_namespaces "")
  # The text of its anonymous namespaces; to the end of the file where one is
  # not closed by "}  // namespace".
  set(_private_text "")
  set(_rest "${_content}")
  while(TRUE)
    string(FIND "${_rest}" "\nnamespace {" _start)
    if(_start EQUAL -1)
      break()
    endif()
    string(SUBSTRING "${_rest}" ${_start} -1 _rest)
    string(FIND "${_rest}" "\n}  // namespace\n" _end)
    if(_end EQUAL -1)
      string(APPEND _private_text "${_rest}")
      break()
    endif()
    string(SUBSTRING "${_rest}" 0 ${_end} _part)
    string(APPEND _private_text "${_part}")
    math(EXPR _end "${_end} + 1")
    string(SUBSTRING "${_rest}" ${_end} -1 _rest)
  endwhile()
  _corvex_unity_names("${_private_text}" _private)
  string(REGEX MATCHALL "\n#[ \t]*define[ \t]+${_id}" _defines "\n${_content}")
  foreach(_define IN LISTS _defines)
    string(REGEX MATCH "${_id}$" _define "${_define}")
    list(APPEND _private_values ${_define})
  endforeach()
  set(_facts_values ${_private_values})
  set(_facts_types ${_private_types})
  set(_facts_usings ${_private_usings})
  # A using-directive at namespace scope (its namespace's last part).
  string(REGEX MATCHALL "\nusing[ \t]+namespace[ \t]+[A-Za-z0-9_:]+" _directives "\n${_content}")
  list(FILTER _directives EXCLUDE REGEX "literals$")
  list(TRANSFORM _directives REPLACE ".*[ \t:]" "")
  set(_facts_directives ${_directives})
  # Comments and members (a.name, p->name) never reach what another file
  # keeps to itself; a qualified name (X::name) may, where the other file
  # keeps it in an anonymous namespace inside X.
  string(REGEX REPLACE "//[^\n]*" "" _code "${_content}")
  string(REGEX REPLACE "(\\.|->)[ \t]*${_id}" "" _code "${_code}")
  string(REGEX MATCHALL "${_id}" _facts_words "${_code}")
  list(REMOVE_DUPLICATES _facts_words)
endmacro()

# The facts of <file> read as a <kind> (header or source) in _facts_<name>,
# and in _facts_digest a digest of them. A configure keeps each file's facts
# in the tree (CMakeFiles/corvex_unity/facts), under a name made of the
# reading's own text, the headers there are (which decide where an include
# leads), the file's path and its content: a file that did not change since
# the last configure is not read again.
macro(_corvex_unity_facts kind file)
  file(MD5 ${file} _hash)
  file(RELATIVE_PATH _relative ${PROJECT_SOURCE_DIR} ${file})
  string(MD5 _key "${_corvex_unity_salt} ${kind} ${_relative} ${_hash}")
  list(APPEND _corvex_unity_kept ${_key}.cmake)
  set(_entry ${_corvex_unity_store}/facts/${_key}.cmake)
  if(EXISTS ${_entry})
    include(${_entry})
  else()
    if("${kind}" STREQUAL "header")
      _corvex_unity_read_header(${file})
    else()
      _corvex_unity_read_source(${file})
    endif()
    # Bracket arguments keep every character but "]", for which the reading
    # has a stand-in.
    set(_text "")
    foreach(_fact includes namespaces values types usings directives words)
      string(APPEND _text "set(_facts_${_fact} [=[${_facts_${_fact}}]=])\n")
    endforeach()
    string(MD5 _facts_digest "${_text}")
    string(APPEND _text "set(_facts_digest ${_facts_digest})\n")
    file(WRITE ${_entry}.part "${_text}")
    file(RENAME ${_entry}.part ${_entry})
  endif()
endmacro()

function(corvex_unity)
  if(NOT CORVEX_UNITY_BUILD)
    return()
  endif()
  set(_corvex_unity_store ${CMAKE_BINARY_DIR}/CMakeFiles/corvex_unity)
  set(_corvex_unity_kept "")
  set(read "")  # every file read: the tree configures again when one changes
  # Every header of the project: the headers it includes (includes_<header>),
  # for each name the headers that declare it (declared_<name>), what an
  # alias or a using-declaration stands for (meaning_<header>_<name>).
  file(GLOB_RECURSE headers ${PROJECT_SOURCE_DIR}/src/*.h ${PROJECT_SOURCE_DIR}/include/*.h
       ${PROJECT_SOURCE_DIR}/sim/*.h ${PROJECT_SOURCE_DIR}/tests/*.h ${PROJECT_SOURCE_DIR}/fuzz/*.h)
  string(MD5 _corvex_unity_salt "${_corvex_unity_reading} ${_corvex_unity_roots} ${headers}")
  set(header_digest "${_corvex_unity_salt} ${CORVEX_UNITY_BATCH}")
  foreach(path IN LISTS headers)
    _corvex_unity_facts(header ${path})
    string(APPEND header_digest " ${_relative}=${_facts_digest}")
    _corvex_unity_key(${path} header)
    set(includes_${header} ${_facts_includes})
    set(namespaces_${header} ${_facts_namespaces})
    foreach(name IN LISTS _facts_values _facts_types)
      list(APPEND declared_${name} ${header})
    endforeach()
    foreach(using IN LISTS _facts_usings)
      string(REGEX MATCH "^[^=]*" name "${using}")
      string(REGEX REPLACE "^[^=]*=" "" meaning "${using}")
      list(APPEND declared_${name} ${header})
      set(meaning_${header}_${name} "${meaning}")
    endforeach()
  endforeach()
  list(APPEND read ${headers})

  foreach(target IN LISTS ARGN)
    get_target_property(type ${target} TYPE)
    get_target_property(source_dir ${target} SOURCE_DIR)
    cmake_path(IS_PREFIX PROJECT_SOURCE_DIR "${source_dir}" ours)
    if(NOT type MATCHES "^(STATIC_LIBRARY|SHARED_LIBRARY|MODULE_LIBRARY|EXECUTABLE)$" OR NOT ours)
      continue()
    endif()
    get_target_property(sources ${target} SOURCES)
    set(files "")
    foreach(source IN LISTS sources)
      if(source MATCHES "\\.(cpp|cc|cxx)$" AND NOT source MATCHES "^\\$<")
        get_source_file_property(skipped ${source} TARGET_DIRECTORY ${target} SKIP_UNITY_BUILD_INCLUSION)
        if(NOT skipped)
          get_filename_component(path ${source} ABSOLUTE BASE_DIR ${source_dir})
          list(APPEND files ${path})
        endif()
      endif()
    endforeach()
    list(LENGTH files count)
    if(count LESS 2)
      continue()
    endif()
    list(SORT files)
    list(APPEND read ${files})
    set(marks "")  # the variables below that mark, unset after the target

    # The n-th file: what it keeps to itself: values_<n>, types_<n>,
    # usings_<n>; its using-directives: directives_<n>; the headers it
    # includes, directly or through others: includes_of_<n>; the words of its
    # code: words_<n>. The batches are a matter of these and of the headers'
    # facts alone: where none changed since the last configure, the target
    # keeps the batches that configure gave it.
    set(index 0)
    set(digest "${header_digest}")
    foreach(path IN LISTS files)
      math(EXPR index "${index} + 1")
      _corvex_unity_facts(source ${path})
      string(APPEND digest " ${_relative}=${_facts_digest}")
      set(includes_of_${index} ${_facts_includes})
      set(values_${index} ${_facts_values})
      set(types_${index} ${_facts_types})
      set(usings_${index} ${_facts_usings})
      set(directives_${index} ${_facts_directives})
      set(words_${index} ${_facts_words})
    endforeach()
    string(MD5 digest "${digest}")
    set(record ${_corvex_unity_store}/batches/${target}.cmake)
    set(placed_digest "")
    set(placed "")
    # CORVEX_UNITY_DEBUG places every file again, to tell what kept each one
    # out of the batches it did not join.
    if(EXISTS ${record} AND NOT DEFINED ENV{CORVEX_UNITY_DEBUG})
      include(${record})
    endif()
    if(NOT placed_digest STREQUAL digest)
      _corvex_unity_place()
      file(WRITE ${record} "set(placed_digest ${digest})\nset(placed \"${placed}\")\n")
    endif()
    foreach(path batch IN ZIP_LISTS files placed)
      set_source_files_properties(${path} TARGET_DIRECTORY ${target} PROPERTIES UNITY_GROUP "batch${batch}")
    endforeach()
    set_target_properties(${target} PROPERTIES UNITY_BUILD ON UNITY_BUILD_MODE GROUP)
    # GCC warns of a class outside an anonymous namespace whose base is inside
    # one (TEST_F on a fixture of the anonymous namespace) unless the class
    # is in the main file; in a batch no file is.
    if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
      target_compile_options(${target} PRIVATE $<$<COMPILE_LANGUAGE:CXX>:-Wno-subobject-linkage>)
    endif()
  endforeach()

  # The batches follow the text of the files: an edit of one that was read
  # configures the tree again (reading that file alone) before it builds.
  list(REMOVE_DUPLICATES read)
  set_property(DIRECTORY ${PROJECT_SOURCE_DIR} APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${read})
  # The facts of files that changed or went since.
  file(GLOB stale RELATIVE ${_corvex_unity_store}/facts ${_corvex_unity_store}/facts/*)
  list(REMOVE_ITEM stale ${_corvex_unity_kept})
  list(TRANSFORM stale PREPEND ${_corvex_unity_store}/facts/)
  if(stale)
    file(REMOVE ${stale})
  endif()
endfunction()

# The targets of <dir> and of the folders below it.
function(corvex_targets_below dir out)
  get_directory_property(targets DIRECTORY ${dir} BUILDSYSTEM_TARGETS)
  get_directory_property(subdirs DIRECTORY ${dir} SUBDIRECTORIES)
  foreach(sub IN LISTS subdirs)
    corvex_targets_below(${sub} more)
    list(APPEND targets ${more})
  endforeach()
  set(${out} ${targets} PARENT_SCOPE)
endfunction()
