      *> A record of mixed kinds, as a screen map or a master record
      *> has them: --skip-unsupported leaves out what the table cannot
      *> hold (each named on standard error), --skip one more item.
       01 REC.
           05 NAME-LENGTH         PIC S9(4) COMP VALUE 0.
           05 VISITOR             PIC X(10).
           05 BALANCE             PIC S9(7)V99 COMP-3 VALUE 0.
           05 NEXT-RECORD         USAGE POINTER.
           05 SLOT                USAGE INDEX.
           05 LOCAL-NAME          PIC N(4).
           05 INTERNAL-CODE       PIC X(4) VALUE "ic01".
           05 GRID.
               10 GRID-ROW        OCCURS 2.
                   15 CELL        PIC X OCCURS 2.
           05 COMMENT-TEXT        PIC X(10).
