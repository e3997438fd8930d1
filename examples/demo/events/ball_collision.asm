; Two balls met: both turn back and step apart. The first collision of a room visit is reported.
push.v self.hspeed
neg.v
pop.v.v self.hspeed
push.v self.vspeed
neg.v
pop.v.v self.vspeed
push.v self.x
push.v self.hspeed
add.v.v
pop.v.v self.x
push.v self.y
push.v self.vspeed
add.v.v
pop.v.v self.y
push.v global.collided
push.d 0
conv.d.v
set.eq.v.v
bf done
push.d 1
pop.v.d global.collided
push.s "Collision in "
conv.s.v
push.v global.room_name
add.v.v
call.i show_debug_message, 1
popz.v
done:
exit.i
