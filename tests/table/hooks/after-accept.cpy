      *> after-accept.cpy: nothing more after the accept.
