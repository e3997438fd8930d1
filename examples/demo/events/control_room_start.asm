; Announce the room, forget the last room's collision, start the balls and the alarm.
push.s "Room Start "
conv.s.v
push.v global.room_name
add.v.v
call.i show_debug_message, 1
popz.v
push.d 0
pop.v.d global.collided
push.d 0
pop.v.d global.placed
spawn:
push.v global.placed
push.d @INSTANCES
conv.d.v
set.lt.v.v
bf started
call.i scr_spawn_ball, 0
popz.v
push.v global.placed
push.d 1
conv.d.v
add.v.v
pop.v.v global.placed
b spawn
started:
push.d 60
push.i 0
pop.v.d self.alarm[]
exit.i
