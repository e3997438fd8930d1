; Escape: the end.
push.s "Game ended by Escape"
conv.s.v
call.i show_debug_message, 1
popz.v
call.i game_end, 0
popz.v
exit.i
