; The status line: room, ball count and frames a second, in the data file's font.
push.d @fnt_hud
conv.d.v
call.i draw_set_font, 1
popz.v
push.d 16777215
conv.d.v
call.i draw_set_colour, 1
popz.v
push.v global.room_name
push.s "  balls: "
conv.s.v
add.v.v
push.d @obj_ball
conv.d.v
call.i instance_number, 1
call.i string, 1
add.v.v
push.s "  fps: "
conv.s.v
add.v.v
push.v builtin.fps
call.i string, 1
add.v.v
push.d 8
conv.d.v
push.d 8
conv.d.v
call.i draw_text, 3
popz.v
exit.i
