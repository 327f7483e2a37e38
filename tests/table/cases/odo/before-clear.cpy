      *> As if the program had kept one tag of the three: INITIALIZE
      *> alone would leave the other two.
           MOVE 1 TO TAG-COUNT
