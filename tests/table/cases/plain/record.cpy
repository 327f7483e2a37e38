      *> Alphanumeric and alphabetic items, VALUE clauses, FILLER (with
      *> a VALUE: the clear puts it back), level 88, a group.
       01 REC.
           05 VISITOR             PIC X(12) VALUE "stranger".
           05 FILLER              PIC X(3) VALUE " | ".
           05 INITIALS            PIC A(3).
           05 MEMBER              PIC X VALUE "N".
               88 IS-MEMBER       VALUE "Y".
               88 IS-GUEST        VALUE "N".
           05 ADDRESS-LINES.
               10 STREET          PIC X(16).
               10 CITY            PIC X(10) VALUE "Paris".
