; The room's name for the status line and the log.
push.s "rm_night"
pop.v.s global.room_name
exit.i
