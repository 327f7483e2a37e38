      *> The count of tags the accept filled.
           MOVE CGIBIND-COUNTER OF CGIBIND-ENTRY-2 OF REC-TABLE
                TO TAG-COUNT
