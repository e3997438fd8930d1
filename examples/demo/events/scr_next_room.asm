; The next room of the tour, back to the first after the last.
push.v builtin.room
push.v builtin.room_last
set.eq.v.v
bt wrap
call.i room_goto_next, 0
popz.v
exit.i
wrap:
push.v builtin.room_first
call.i room_goto, 1
popz.v
exit.i
