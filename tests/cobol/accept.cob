      *> accept: a FIELD-TABLE built with the copybooks (single fields,
      *> a repeating field, a field in a repeating group, cookie
      *> fields), filled by CBL_ACCEPT_EXTERNAL and shown on standard
      *> output, three times: after the first accept, after a second
      *> accept with the counters left as the first left them, and after
      *> a third with the counters reset. Before each accept every field
      *> is filled with dots, so that untouched bytes show.
       IDENTIFICATION DIVISION.
       PROGRAM-ID. accept.
       DATA DIVISION.
       WORKING-STORAGE SECTION.
       COPY "cgibind.cpy".
       01 FORM-FIELDS.
           05 F-NAME              PIC X(10).
           05 F-ITEM              PIC X(6) OCCURS 3.
           05 F-LINE              OCCURS 2.
               10 F-QTY           PIC X(3).
               10 F-DESC          PIC X(5).
           05 F-SESSION           PIC X(8).
           05 F-THEME             PIC X(6).
       01 FORM-TABLE.
           COPY "cgibind-entry.cpy"
                REPLACING ==:ENTRY:== BY ==T-NAME==
                          ==:NAME:==  BY =="name"==.
           COPY "cgibind-entry.cpy"
                REPLACING ==:ENTRY:== BY ==T-ITEM==
                          ==:NAME:==  BY =="item"==.
           COPY "cgibind-entry.cpy"
                REPLACING ==:ENTRY:== BY ==T-QTY==
                          ==:NAME:==  BY =="qty"==.
           COPY "cgibind-entry.cpy"
                REPLACING ==:ENTRY:== BY ==T-DESC==
                          ==:NAME:==  BY =="desc"==.
           COPY "cgibind-entry.cpy"
                REPLACING ==:ENTRY:== BY ==T-SESSION==
                          ==:NAME:==  BY =="session"==.
           COPY "cgibind-entry.cpy"
                REPLACING ==:ENTRY:== BY ==T-THEME==
                          ==:NAME:==  BY =="theme"==.
           COPY "cgibind-end.cpy".
       01 I                       PIC 9.
       01 RC-SHOWN                PIC -(9)9.
       01 COUNTER-SHOWN           PIC Z(8)9.
       PROCEDURE DIVISION.
           PERFORM BIND-FIELDS
           PERFORM ACCEPT-AND-SHOW
      *>   Counters as the first accept left them: each field goes on
      *>   after the occurrences it filled.
           PERFORM ACCEPT-AND-SHOW
           COPY "cgibind-reset.cpy"
                REPLACING ==:TABLE:== BY ==FORM-TABLE==.
           PERFORM ACCEPT-AND-SHOW
           MOVE 0 TO RETURN-CODE
           STOP RUN.

       BIND-FIELDS.
           COPY "cgibind-bind.cpy"
                REPLACING ==:ENTRY:== BY ==T-NAME==
                          ==:FIELD:== BY ==F-NAME==.
           COPY "cgibind-bind-occurs.cpy"
                REPLACING ==:ENTRY:== BY ==T-ITEM==
                          ==:FIELD:== BY ==F-ITEM(1)==
                          ==:STEP:==  BY ==F-ITEM(1)==
                          ==:COUNT:== BY ==3==.
           COPY "cgibind-bind-occurs.cpy"
                REPLACING ==:ENTRY:== BY ==T-QTY==
                          ==:FIELD:== BY ==F-QTY(1)==
                          ==:STEP:==  BY ==F-LINE(1)==
                          ==:COUNT:== BY ==2==.
           COPY "cgibind-bind-occurs.cpy"
                REPLACING ==:ENTRY:== BY ==T-DESC==
                          ==:FIELD:== BY ==F-DESC(1)==
                          ==:STEP:==  BY ==F-LINE(1)==
                          ==:COUNT:== BY ==2==.
           COPY "cgibind-bind.cpy"
                REPLACING ==:ENTRY:== BY ==T-SESSION==
                          ==:FIELD:== BY ==F-SESSION==.
           COPY "cgibind-bind.cpy"
                REPLACING ==:ENTRY:== BY ==T-THEME==
                          ==:FIELD:== BY ==F-THEME==.
      *>   The copybooks hold no period: this one ends the paragraph.
           .

       ACCEPT-AND-SHOW.
           MOVE ALL "." TO FORM-FIELDS
           CALL "CBL_ACCEPT_EXTERNAL" USING FORM-TABLE
           MOVE RETURN-CODE TO RC-SHOWN
           DISPLAY "accept returns " FUNCTION TRIM(RC-SHOWN)
           DISPLAY "name    [" F-NAME "]"
           PERFORM VARYING I FROM 1 BY 1 UNTIL I > 3
               DISPLAY "item(" I ") [" F-ITEM(I) "]"
           END-PERFORM
           PERFORM VARYING I FROM 1 BY 1 UNTIL I > 2
               DISPLAY "line(" I ") [" F-QTY(I) "][" F-DESC(I) "]"
           END-PERFORM
           DISPLAY "session [" F-SESSION "]"
           DISPLAY "theme   [" F-THEME "]"
           DISPLAY "counters" WITH NO ADVANCING
           MOVE CGIBIND-COUNTER OF T-NAME TO COUNTER-SHOWN
           PERFORM SHOW-COUNTER
           MOVE CGIBIND-COUNTER OF T-ITEM TO COUNTER-SHOWN
           PERFORM SHOW-COUNTER
           MOVE CGIBIND-COUNTER OF T-QTY TO COUNTER-SHOWN
           PERFORM SHOW-COUNTER
           MOVE CGIBIND-COUNTER OF T-DESC TO COUNTER-SHOWN
           PERFORM SHOW-COUNTER
           MOVE CGIBIND-COUNTER OF T-SESSION TO COUNTER-SHOWN
           PERFORM SHOW-COUNTER
           MOVE CGIBIND-COUNTER OF T-THEME TO COUNTER-SHOWN
           DISPLAY " " FUNCTION TRIM(COUNTER-SHOWN).

       SHOW-COUNTER.
           DISPLAY " " FUNCTION TRIM(COUNTER-SHOWN) WITH NO ADVANCING.
