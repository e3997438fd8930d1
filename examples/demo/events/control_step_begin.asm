; Counts frames, prints a mark every 1000, tours the rooms every 600 frames (ten seconds at 60
; frames a second) and ends the game at frame @FRAMES. Space: next room; Escape: the end.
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
push.d 27
conv.d.v
call.i keyboard_check_pressed, 1
bt finish
push.d 32
conv.d.v
call.i keyboard_check_pressed, 1
bt next
push.v global.frame
push.d 600
conv.d.v
mod.v.v
push.d 0
conv.d.v
set.eq.v.v
bt next
exit.i
next:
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
