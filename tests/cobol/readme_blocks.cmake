# Writes the README's first example as the README shows it: the first
# ```cobol block into COBOL and the first ```html block into HTML.
#   cmake -DREADME=FILE -DCOBOL=FILE -DHTML=FILE -P readme_blocks.cmake
file(READ ${README} text)
foreach(kind cobol html)
  string(TOUPPER ${kind} out)
  string(FIND "${text}" "\n```${kind}\n" start)
  if(start LESS 0)
    message(FATAL_ERROR "no ```${kind} block in ${README}")
  endif()
  string(LENGTH "\n```${kind}\n" skip)
  math(EXPR start "${start} + ${skip}")
  string(SUBSTRING "${text}" ${start} -1 rest)
  string(FIND "${rest}" "\n```\n" end)
  math(EXPR end "${end} + 1")
  string(SUBSTRING "${rest}" 0 ${end} block)
  file(WRITE ${${out}} "${block}")
endforeach()
