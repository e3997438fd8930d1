; Counts frames, prints a mark every 1000, tours the rooms every @TOUR frames (ten seconds at 60
; frames a second) and ends the game at frame @FRAMES. The room changes at the start of the
; frame after each tour's last: a room_goto here skips the rest of that frame, so the last frame
; of a visit is still drawn.
push.v global.frame
push.d 1
conv.d.v
add.v.v
pop.v.v global.frame
push.v global.frame
push.d 1000
conv.d.v
mod.v.v
push.d 0
conv.d.v
set.eq.v.v
bf nomark
push.s "frame "
conv.s.v
push.v global.frame
call.i string, 1
add.v.v
call.i show_debug_message, 1
popz.v
nomark:
push.v global.frame
push.d @FRAMES
conv.d.v
set.ge.v.v
bt finish
push.v global.frame
push.d @TOUR
conv.d.v
mod.v.v
push.d 1
conv.d.v
set.eq.v.v
bf stay
push.v global.frame
push.d 1
conv.d.v
set.gt.v.v
bf stay
call.i scr_next_room, 0
popz.v
stay:
exit.i
finish:
push.s "Game over at frame "
conv.s.v
push.v global.frame
call.i string, 1
add.v.v
call.i show_debug_message, 1
popz.v
call.i game_end, 0
popz.v
exit.i
