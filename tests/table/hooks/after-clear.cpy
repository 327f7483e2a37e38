      *> after-clear.cpy: nothing more after the clear.
