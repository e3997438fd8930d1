; A speed from the spawn count, so every run moves the same way: hspeed in -2.5 .. 3.5, vspeed in
; -1.5 .. 2.5, never 0.
push.v global.spawn
push.d 3
conv.d.v
mul.v.v
push.d 7
conv.d.v
mod.v.v
push.d 2.5
conv.d.v
sub.v.v
pop.v.v self.hspeed
push.v global.spawn
push.d 2
conv.d.v
mul.v.v
push.d 5
conv.d.v
mod.v.v
push.d 1.5
conv.d.v
sub.v.v
pop.v.v self.vspeed
exit.i
