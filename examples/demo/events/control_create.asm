; The tour's frame counter lives in a global: the controller is persistent and sees every room.
push.d 0
pop.v.d global.frame
push.d 0
pop.v.d global.spawn
exit.i
