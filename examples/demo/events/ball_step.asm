; Bounce off the room's edges (the sprite's origin is its centre, radius 8).
push.v self.x
push.d 8
conv.d.v
set.lt.v.v
bf right
push.v self.hspeed
push.d 0
conv.d.v
set.lt.v.v
bt fliph
right:
push.v self.x
push.v builtin.room_width
push.d 8
conv.d.v
sub.v.v
set.gt.v.v
bf vertical
push.v self.hspeed
push.d 0
conv.d.v
set.gt.v.v
bf vertical
fliph:
push.v self.hspeed
neg.v
pop.v.v self.hspeed
vertical:
push.v self.y
push.d 8
conv.d.v
set.lt.v.v
bf bottom
push.v self.vspeed
push.d 0
conv.d.v
set.lt.v.v
bt flipv
bottom:
push.v self.y
push.v builtin.room_height
push.d 8
conv.d.v
sub.v.v
set.gt.v.v
bf done
push.v self.vspeed
push.d 0
conv.d.v
set.gt.v.v
bf done
flipv:
push.v self.vspeed
neg.v
pop.v.v self.vspeed
done:
exit.i
