      *> cgibind-bind.cpy: points a FIELD-TABLE entry at a field that
      *> does not repeat. Statements without a period, for any
      *> paragraph.
      *>
      *>     COPY "cgibind-bind.cpy"
      *>         REPLACING ==:ENTRY:== BY ==T-CITY==
      *>                   ==:FIELD:== BY ==F-CITY==.
      *>
      *> The field length is the field's; one occurrence; stride 0, so
      *> that a template may show the field any number of times; the
      *> counter is set to 0.
           SET CGIBIND-ADDRESS OF :ENTRY: TO ADDRESS OF :FIELD:
           MOVE LENGTH OF :FIELD: TO CGIBIND-FIELD-LEN OF :ENTRY:
           MOVE 1 TO CGIBIND-MAXIMUM OF :ENTRY:
           MOVE 0 TO CGIBIND-STRIDE OF :ENTRY:
           MOVE 0 TO CGIBIND-COUNTER OF :ENTRY:
