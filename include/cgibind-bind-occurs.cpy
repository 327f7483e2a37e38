      *> cgibind-bind-occurs.cpy: points a FIELD-TABLE entry at a field
      *> that repeats. Statements without a period, for any paragraph.
      *>
      *>     05 F-ITEM  PIC X(20) OCCURS 5.
      *>     ...
      *>     COPY "cgibind-bind-occurs.cpy"
      *>         REPLACING ==:ENTRY:== BY ==T-ITEM==
      *>                   ==:FIELD:== BY ==F-ITEM(1)==
      *>                   ==:STEP:==  BY ==F-ITEM(1)==
      *>                   ==:COUNT:== BY ==5==.
      *>
      *> :FIELD: is the field's first occurrence. :STEP: is the first
      *> occurrence of the item that has the OCCURS clause: the field
      *> itself, or a group that holds it; its length is the stride.
      *> :COUNT: is the number of occurrences. The counter is set to 0.
           SET CGIBIND-ADDRESS OF :ENTRY: TO ADDRESS OF :FIELD:
           MOVE LENGTH OF :FIELD: TO CGIBIND-FIELD-LEN OF :ENTRY:
           MOVE :COUNT: TO CGIBIND-MAXIMUM OF :ENTRY:
           MOVE LENGTH OF :STEP: TO CGIBIND-STRIDE OF :ENTRY:
           MOVE 0 TO CGIBIND-COUNTER OF :ENTRY:
