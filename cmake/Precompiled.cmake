# Precompiled headers. The standard library, Qt, QCoro and test headers that most files include
# are parsed once per group of targets that see them with the same flags and definitions, instead
# of once per file. Each group's headers (cmake/pch/) are precompiled by a target of its own, an
# object library of one empty file, so the targets that reuse it wait for nothing else.
# -DCMAKE_DISABLE_PRECOMPILE_HEADERS=ON builds without them, which shows a file that lacks an
# include of its own.

# tamberlyn_pch_group(<group> HEADERS <files under cmake/pch/...> LIBS <targets...>)
# Precompiles HEADERS with the include folders and definitions that LIBS bring.
function(tamberlyn_pch_group group)
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "" "HEADERS;LIBS")
  set(empty ${CMAKE_BINARY_DIR}/pch/empty.cpp)
  file(CONFIGURE OUTPUT ${empty} CONTENT "")
  set(target tamberlyn_pch_${group})
  add_library(${target} OBJECT ${empty})
  set_target_properties(${target} PROPERTIES AUTOMOC OFF)
  target_link_libraries(${target} PRIVATE ${arg_LIBS})
  list(TRANSFORM arg_HEADERS PREPEND ${CMAKE_SOURCE_DIR}/cmake/pch/)
  target_precompile_headers(${target} PRIVATE ${arg_HEADERS})
endfunction()

# tamberlyn_use_pch(<group> <targets...>): the targets' C++ files use the group's headers. A
# target that does not exist (a test folder without files) is passed over. The file that
# collects a target's moc output goes without: loading a header costs seconds even where nothing
# uses it, and most of those files are empty.
function(tamberlyn_use_pch group)
  foreach(target ${ARGN})
    if(TARGET ${target})
      target_precompile_headers(${target} REUSE_FROM tamberlyn_pch_${group})
      get_target_property(binary_dir ${target} BINARY_DIR)
      set_source_files_properties(${binary_dir}/${target}_autogen/mocs_compilation.cpp
                                  TARGET_DIRECTORY ${target} PROPERTIES SKIP_PRECOMPILE_HEADERS ON)
    endif()
  endforeach()
endfunction()
