# The layers of the program, lowest first. Code in a layer may include its own
# headers and those of the layers below it, nothing else. Each layer's library
# and tests compile against an include tree of their own (in the build
# directory) that holds only those folders, so `#include "engine/driver.h"` in
# report/ fails to compile. tools/check-layers.sh catches the forms a compiler
# cannot (a relative path out of the folder, a path through src/).
set(VANTOR_LAYERS platform core report engine intake)

# The include tree of `layer`: <build>/layers/<layer>/<below> -> src/<below>.
function(vantor_layer_tree layer out_var)
  list(FIND VANTOR_LAYERS ${layer} index)
  if(index LESS 0)
    message(FATAL_ERROR "${layer} is not a layer (${VANTOR_LAYERS})")
  endif()
  set(tree ${CMAKE_BINARY_DIR}/layers/${layer})
  file(MAKE_DIRECTORY ${tree})
  foreach(i RANGE ${index})
    list(GET VANTOR_LAYERS ${i} below)
    if(NOT EXISTS ${tree}/${below})
      file(CREATE_LINK ${CMAKE_SOURCE_DIR}/src/${below} ${tree}/${below} SYMBOLIC)
    endif()
  endforeach()
  set(${out_var} ${tree} PARENT_SCOPE)
endfunction()

# vantor_layer(<layer> <source>...): the static library vantor_<layer> from
# the listed sources (named one by one, so a stray file never ships), linked
# to the layer below.
function(vantor_layer layer)
  vantor_layer_tree(${layer} tree)
  add_library(vantor_${layer} STATIC ${ARGN})
  target_include_directories(vantor_${layer} PRIVATE ${tree})
  list(FIND VANTOR_LAYERS ${layer} index)
  if(index GREATER 0)
    math(EXPR lower_index "${index} - 1")
    list(GET VANTOR_LAYERS ${lower_index} lower)
    target_link_libraries(vantor_${layer} PUBLIC vantor_${lower})
  endif()
  # The fuzzers build the product's sources once more with instrumentation.
  foreach(source ${ARGN})
    set_property(GLOBAL APPEND PROPERTY VANTOR_PRODUCT_SOURCES
                 ${CMAKE_CURRENT_SOURCE_DIR}/${source})
  endforeach()
endfunction()

# One gtest binary <name>_tests from the *_test.cpp files of the current
# folder. `layer` gives its include tree; "all" (tests/ folders) reaches every
# layer. Test support headers are included as "support/<name>.h".
function(vantor_tests name layer)
  if(NOT VANTOR_TESTS)
    return()
  endif()
  file(GLOB tests CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*_test.cpp)
  if(NOT tests)
    return()
  endif()
  add_executable(${name}_tests ${tests})
  if(layer STREQUAL "all")
    target_link_libraries(${name}_tests PRIVATE vantor_lib)
  else()
    vantor_layer_tree(${layer} tree)
    target_include_directories(${name}_tests PRIVATE ${tree})
    target_link_libraries(${name}_tests PRIVATE vantor_${layer})
  endif()
  target_link_libraries(${name}_tests PRIVATE vantor_test_support GTest::gtest GTest::gtest_main)
  add_dependencies(${name}_tests vantor vantor_test_helpers)
  gtest_discover_tests(${name}_tests DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT 300)
endfunction()
