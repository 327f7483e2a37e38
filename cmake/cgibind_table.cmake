# cgibind_table(DIR SOURCE RECORD [OPTION...]): writes DIR/record-table.cpy
# and DIR/record-proc.cpy (RECORD in lower case), the FIELD-TABLE of RECORD
# in SOURCE and its paragraphs, and writes them again whenever SOURCE
# changes. OPTIONs go to cgibind-table as they are. A program that COPYs
# them lists the two files among its DEPENDS and DIR after -I.
# CGIBIND_TABLE names the program: a path, or the target of a build tree.
function(cgibind_table dir source record)
  string(TOLOWER "${record}" stem)
  add_custom_command(
    OUTPUT ${dir}/${stem}-table.cpy ${dir}/${stem}-proc.cpy
    COMMAND ${CGIBIND_TABLE} ${ARGN}
            --table ${dir}/${stem}-table.cpy
            --procedure ${dir}/${stem}-proc.cpy
            ${source} ${record}
    DEPENDS ${source} ${CGIBIND_TABLE}
    COMMENT "cgibind-table: the FIELD-TABLE of ${record}"
    VERBATIM)
endfunction()
