; Puts one ball at the next place of a fixed scatter (the same on every run).
push.d @obj_ball
conv.d.v
push.d 0
conv.d.v
push.d 40
conv.d.v
push.v global.spawn
push.d 61
conv.d.v
mul.v.v
push.v builtin.room_height
push.d 80
conv.d.v
sub.v.v
mod.v.v
add.v.v
push.d 40
conv.d.v
push.v global.spawn
push.d 97
conv.d.v
mul.v.v
push.v builtin.room_width
push.d 80
conv.d.v
sub.v.v
mod.v.v
add.v.v
call.i instance_create_depth, 4
popz.v
push.v global.spawn
push.d 1
conv.d.v
add.v.v
pop.v.v global.spawn
exit.i
