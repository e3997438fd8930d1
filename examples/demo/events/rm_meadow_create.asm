; The room's name for the status line and the log.
push.s "rm_meadow"
pop.v.s global.room_name
exit.i
