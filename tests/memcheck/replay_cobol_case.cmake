# Replays one GnuCOBOL case with its program under valgrind memcheck:
#
#   cmake -DCASE=cobol.NAME -DCASE_DIR=<build>/tests/cobol -DWORK=DIR
#         -DVALGRIND=PATH -DOPTIONS=OPTION;... -P replay_cobol_case.cmake
#
# The case's command is read from ctest itself (--show-only=json-v1), so
# every case is replayed exactly as registered: run_cgi.sh with the same
# request, expected output and environment, only its PROGRAM is a
# script in WORK that runs the program under valgrind (with the program's
# own path, which becomes its argv[0] as before), and its OUTPUT is in WORK.
cmake_minimum_required(VERSION 3.19)

foreach(v CASE CASE_DIR WORK VALGRIND OPTIONS)
  if(NOT DEFINED ${v})
    message(FATAL_ERROR "${v} is not set")
  endif()
endforeach()

string(REGEX REPLACE "([.+*?^$()|])" "\\\\\\1" case_regex "${CASE}")
execute_process(
  COMMAND ${CMAKE_CTEST_COMMAND} --show-only=json-v1 -R "^${case_regex}$"
  WORKING_DIRECTORY ${CASE_DIR}
  OUTPUT_VARIABLE info
  RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "ctest --show-only failed in ${CASE_DIR}")
endif()
string(JSON count LENGTH "${info}" tests)
if(NOT count EQUAL 1)
  message(FATAL_ERROR "${count} tests named ${CASE} in ${CASE_DIR}")
endif()

# Bracket arguments keep each argument whole, ';' included.
function(bracket out text)
  set(eq "=")
  while(text MATCHES "\\]${eq}\\]")
    string(APPEND eq "=")
  endwhile()
  set(${out} "[${eq}[${text}]${eq}]" PARENT_SCOPE)
endfunction()

function(shell_quote out text)
  string(REPLACE "'" "'\\''" text "${text}")
  set(${out} "'${text}'" PARENT_SCOPE)
endfunction()

string(JSON argc LENGTH "${info}" tests 0 command)
math(EXPR last "${argc} - 1")
set(run_cgi -1)
foreach(i RANGE ${last})
  string(JSON arg${i} GET "${info}" tests 0 command ${i})
  if(arg${i} MATCHES "/run_cgi\\.sh$")
    set(run_cgi ${i})
  endif()
endforeach()
math(EXPR output_at "${run_cgi} + 1")
math(EXPR program_at "${run_cgi} + 2")
if(run_cgi LESS 0 OR program_at GREATER last)
  message(FATAL_ERROR "${CASE} does not run run_cgi.sh OUTPUT PROGRAM ...")
endif()

# The program, run under valgrind by a script of its own.
set(program "${arg${program_at}}")
set(wrapper "${WORK}/${CASE}.valgrind")
shell_quote(line "${VALGRIND}")
foreach(option IN LISTS OPTIONS)
  shell_quote(word "${option}")
  string(APPEND line " ${word}")
endforeach()
shell_quote(word "${program}")
file(WRITE ${wrapper}.new
     "#!/bin/sh\n# ${CASE} under valgrind memcheck\nexec ${line} ${word}\n")
file(CHMOD ${wrapper}.new PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE
     GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
file(RENAME ${wrapper}.new ${wrapper})
set(arg${output_at} "${WORK}/${CASE}.out")
set(arg${program_at} "${wrapper}")

# The case's own working directory and environment.
set(directory "${CASE_DIR}")
set(env_prefix "")
string(JSON nprops ERROR_VARIABLE no_props LENGTH "${info}" tests 0 properties)
if(NOT no_props AND nprops GREATER 0)
  math(EXPR plast "${nprops} - 1")
  foreach(p RANGE ${plast})
    string(JSON pname GET "${info}" tests 0 properties ${p} name)
    if(pname STREQUAL "WORKING_DIRECTORY")
      string(JSON directory GET "${info}" tests 0 properties ${p} value)
    elseif(pname STREQUAL "ENVIRONMENT")
      string(JSON nenv LENGTH "${info}" tests 0 properties ${p} value)
      math(EXPR elast "${nenv} - 1")
      bracket(cmake_word "${CMAKE_COMMAND}")
      set(env_prefix "${cmake_word} -E env")
      foreach(e RANGE ${elast})
        string(JSON setting GET "${info}" tests 0 properties ${p} value ${e})
        bracket(word "${setting}")
        string(APPEND env_prefix " ${word}")
      endforeach()
    endif()
  endforeach()
endif()

set(command "")
foreach(i RANGE ${last})
  bracket(word "${arg${i}}")
  string(APPEND command " ${word}")
endforeach()
cmake_language(EVAL CODE "
  execute_process(COMMAND ${env_prefix} ${command}
                  WORKING_DIRECTORY [==[${directory}]==]
                  RESULT_VARIABLE status)")
if(NOT status EQUAL 0)
  message(FATAL_ERROR "${CASE} under valgrind failed (${status}); "
                      "the program is run by ${wrapper}")
endif()
