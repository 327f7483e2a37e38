      *> upload-fields.cpy: what the upload form sends, the record from
      *> which cgibind-table writes the FIELD-TABLE of upload.cob (see
      *> examples/CMakeLists.txt): the file's content as "csv", its
      *> name and type as "csv.filename" and "csv.type", and a note.
       01 UPLOAD-FIELDS.
           05 CSV                 PIC X(2000) VALUE SPACES.
           05 CSV-FILENAME        PIC X(100)  VALUE SPACES.
           05 CSV-TYPE            PIC X(60)   VALUE SPACES.
           05 NOTE                PIC X(60)   VALUE SPACES.
