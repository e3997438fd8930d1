; Once a second: one more ball, up to the cap.
push.d @obj_ball
conv.d.v
call.i instance_number, 1
push.d @BALL_CAP
conv.d.v
set.lt.v.v
bf again
call.i scr_spawn_ball, 0
popz.v
push.s "Alarm: balls "
conv.s.v
push.d @obj_ball
conv.d.v
call.i instance_number, 1
call.i string, 1
add.v.v
call.i show_debug_message, 1
popz.v
again:
push.d 60
push.i 0
pop.v.d self.alarm[]
exit.i
