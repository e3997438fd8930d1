-- Particles (game-shaped): 2,000 particle tables, each frame updated through their method by a
-- step function the frame loop calls: gravity, a bounce off the floor, respawn when their life ends.
dofile((arg[0]:match("^(.*/)") or "./") .. "harness.lua")

local Particle = {}
Particle.__index = Particle

function Particle.new(random)
  local p = setmetatable({x = 0, y = 0, vx = 0, vy = 0, life = 0}, Particle)
  p:spawn(random)
  return p
end

function Particle:spawn(random)
  self.x = 320 + (random:next() % 64) - 32
  self.y = 100
  self.vx = ((random:next() % 200) - 100) / 25
  self.vy = 0 - (random:next() % 100) / 20
  self.life = 30 + (random:next() % 60)
end

function Particle:update(gravity, floor_y)
  self.vy = self.vy + gravity
  self.x = self.x + self.vx
  self.y = self.y + self.vy
  if self.y > floor_y then
    self.y = floor_y
    self.vy = self.vy * -0.5
  end
  self.life = self.life - 1
  return self.life <= 0
end

local function particles_step(particles, random)
  local respawned = 0
  local n = #particles
  for i = 1, n do
    local p = particles[i]
    if p:update(0.25, 400) then
      p:spawn(random)
      respawned = respawned + 1
    end
  end
  return respawned
end

local Particles = {}
Particles.__index = Particles

function Particles:benchmark()
  local random = Random.new()
  local particles = {}
  for i = 1, 2000 do particles[i] = Particle.new(random) end
  local respawned = 0
  for _ = 1, 100 do respawned = respawned + particles_step(particles, random) end
  local sum = 0
  for i = 1, 2000 do sum = sum + particles[i].x + particles[i].y end
  return respawned * 1000000 + math.floor(sum)
end

function Particles:verify_result(result) return result == 2402974389 end

run_benchmark("Particles", setmetatable({}, Particles), 10)
