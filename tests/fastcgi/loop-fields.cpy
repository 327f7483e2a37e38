      *> loop-fields.cpy: the form's field of loop.cob, whose
      *> FIELD-TABLE cgibind-table writes (see CMakeLists.txt).
       01 FORM-FIELDS.
           05 F-NAME                  PIC X(20).
