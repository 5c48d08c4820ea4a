# Fails when any of our C++ files differs from what .clang-format makes of it, or when there is no clang-format
# to ask (scripts/install-deps.sh installs it).
if(NOT CLANG_FORMAT)
    message(FATAL_ERROR "clang-format is not installed: the format check cannot run (scripts/install-deps.sh)")
endif()
file(GLOB_RECURSE files
    ${ROOT}/src/*.cpp ${ROOT}/src/*.h ${ROOT}/tests/*.cpp ${ROOT}/tests/*.h
    ${ROOT}/sim/*.cpp ${ROOT}/sim/*.h ${ROOT}/bench/*.cpp ${ROOT}/bench/*.h ${ROOT}/fuzz/*.cpp)
execute_process(COMMAND ${CLANG_FORMAT} --dry-run --Werror ${files} RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
    message(FATAL_ERROR "clang-format: some files are not formatted (run scripts/format.sh)")
endif()
