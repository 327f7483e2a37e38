      *> cgibind-entry.cpy: one entry of a FIELD-TABLE.
      *>
      *>     01 FORM-TABLE.
      *>         COPY "cgibind-entry.cpy"
      *>             REPLACING ==:ENTRY:== BY ==T-CITY==
      *>                       ==:NAME:==  BY =="city"==.
      *>         ...one COPY for each further field...
      *>         COPY "cgibind-end.cpy".
      *>
      *> :ENTRY: is a data name of the program's choosing, one for each
      *> entry; the entry's items are qualified by it, as in
      *> CGIBIND-COUNTER OF T-CITY. :NAME: is the field's name in the
      *> form, the cookies and the templates: a literal of 1 to 255
      *> characters. Letter case and leading spaces count in the
      *> comparison; trailing spaces do not.
      *>
      *> Layout, with no gaps: name length (1 byte), name, then field
      *> length, occurrence counter, maximum occurrences and occurrence
      *> stride (PIC 9(9) COMP: 4 bytes each, big-endian), then the
      *> address of the first occurrence (USAGE POINTER).
      *>
      *> Until cgibind-bind.cpy or cgibind-bind-occurs.cpy binds it, the
      *> entry has no occurrences (maximum 0): it matches no name.
           78 :ENTRY:-NAME-LEN VALUE LENGTH OF :NAME:.
           05 :ENTRY:.
               10 CGIBIND-NAME-LEN      BINARY-CHAR UNSIGNED
                                        VALUE :ENTRY:-NAME-LEN.
               10 CGIBIND-NAME          PIC X(:ENTRY:-NAME-LEN)
                                        VALUE :NAME:.
               10 CGIBIND-FIELD-LEN     PIC 9(9) COMP VALUE 0.
               10 CGIBIND-COUNTER       PIC 9(9) COMP VALUE 0.
               10 CGIBIND-MAXIMUM       PIC 9(9) COMP VALUE 0.
               10 CGIBIND-STRIDE        PIC 9(9) COMP VALUE 0.
               10 CGIBIND-ADDRESS       USAGE POINTER VALUE NULL.
