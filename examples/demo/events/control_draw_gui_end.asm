; The test screenshot (--shot N): the whole frame as drawn, into the save area.
push.v global.frame
push.d @SHOT
conv.d.v
set.eq.v.v
bf done
push.s "frame_"
conv.s.v
push.v global.frame
call.i string, 1
add.v.v
push.s ".png"
conv.s.v
add.v.v
call.i screen_save, 1
popz.v
done:
exit.i
