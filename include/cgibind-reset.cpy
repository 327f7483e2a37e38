      *> cgibind-reset.cpy: sets every occurrence counter of a
      *> FIELD-TABLE to 0, so that the next accept or display starts
      *> each field at its first occurrence; the library never resets
      *> them itself. Statements without a period, for any paragraph;
      *> needs cgibind.cpy in WORKING-STORAGE.
      *>
      *>     COPY "cgibind-reset.cpy"
      *>         REPLACING ==:TABLE:== BY ==FORM-TABLE==.
      *>
      *> It walks the table as the library does: an entry whose name
      *> has n bytes is n + 17 bytes and a pointer long, with its
      *> counter at offset n + 5; a name length of 0 ends the table.
           MOVE LENGTH OF CGIBIND-POINTER TO CGIBIND-SIZE
           MOVE 1 TO CGIBIND-AT
           PERFORM UNTIL CGIBIND-AT > LENGTH OF :TABLE:
               IF :TABLE:(CGIBIND-AT:1) = LOW-VALUE
                   COMPUTE CGIBIND-AT = LENGTH OF :TABLE: + 1
               ELSE
                   COMPUTE CGIBIND-COUNTER-AT = CGIBIND-AT + 4
                       + FUNCTION ORD(:TABLE:(CGIBIND-AT:1))
                   MOVE LOW-VALUES TO :TABLE:(CGIBIND-COUNTER-AT:4)
                   COMPUTE CGIBIND-AT = CGIBIND-COUNTER-AT + 12
                       + CGIBIND-SIZE
               END-IF
           END-PERFORM
