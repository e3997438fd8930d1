; Space: the next room.
call.i scr_next_room, 0
popz.v
exit.i
