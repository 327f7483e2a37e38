      *> All four occurrences, to show that the clear put them back.
           MOVE 4 TO TAG-COUNT
