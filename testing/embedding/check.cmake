# Configures and generates the embedding project of this folder in a fresh build folder:
#   cmake -DCHECKOUT=<tree> -DBUILD=<folder> -DGENERATOR=<generator> -DMAKE_PROGRAM=<program>
#         -DC_COMPILER=<cc> -DCXX_COMPILER=<c++> -P check.cmake
file(REMOVE_RECURSE "${BUILD}")
execute_process(
  COMMAND "${CMAKE_COMMAND}" -S "${CMAKE_CURRENT_LIST_DIR}" -B "${BUILD}" -G "${GENERATOR}"
          "-DCMAKE_MAKE_PROGRAM=${MAKE_PROGRAM}" "-DCMAKE_C_COMPILER=${C_COMPILER}"
          "-DCMAKE_CXX_COMPILER=${CXX_COMPILER}" "-DZENTRAK_CHECKOUT=${CHECKOUT}"
  RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "the tree does not configure inside another project (cmake: ${result})")
endif()
message(STATUS "the tree configures and generates inside another project")
