-- Grid search (game-shaped): breadth-first distances over a 64 x 48 grid of walls (a table indexed
-- by y * width + x), from eight starts, the frontier a table used as a queue; the reachable cells
-- and their distances summed.
dofile((arg[0]:match("^(.*/)") or "./") .. "harness.lua")

local GridSearch = {}
GridSearch.__index = GridSearch

local function grid_create(w, h)
  local g = {}
  for i = 0, w * h - 1 do g[i] = 0 end
  return g
end

function GridSearch.new()
  local s = setmetatable({width = 64, height = 48}, GridSearch)
  s.walls = grid_create(s.width, s.height)
  s.dist = grid_create(s.width, s.height)
  s.queue = {}
  for i = 0, s.width * s.height - 1 do s.queue[i] = 0 end
  local random = Random.new()
  for gy = 0, s.height - 1 do
    for gx = 0, s.width - 1 do
      s.walls[gy * s.width + gx] = (random:next() % 100) < 28 and 1 or 0
    end
  end
  return s
end

function GridSearch:search(sx, sy)
  local width, height, walls, dist, queue = self.width, self.height, self.walls, self.dist, self.queue
  for i = 0, width * height - 1 do dist[i] = -1 end
  if walls[sy * width + sx] == 1 then return 0 end
  local head = 0
  local tail = 0
  queue[tail] = sy * width + sx
  tail = tail + 1
  dist[sy * width + sx] = 0
  local total = 0
  while head < tail do
    local cell = queue[head]
    head = head + 1
    local cx = cell % width
    local cy = math.floor(cell / width)
    local d = dist[cy * width + cx]
    total = total + d + 1
    for k = 0, 3 do
      local nx = cx
      local ny = cy
      if k == 0 then nx = nx + 1
      elseif k == 1 then nx = nx - 1
      elseif k == 2 then ny = ny + 1
      else ny = ny - 1 end
      if nx >= 0 and nx < width and ny >= 0 and ny < height and walls[ny * width + nx] == 0 and
          dist[ny * width + nx] < 0 then
        dist[ny * width + nx] = d + 1
        queue[tail] = ny * width + nx
        tail = tail + 1
      end
    end
  end
  return total
end

function GridSearch:benchmark()
  local sum = 0
  for s = 0, 7 do sum = sum + self:search((s * 7) % self.width, (s * 5) % self.height) end
  return sum
end

function GridSearch:verify_result(result) return result == 558926 end

run_benchmark("GridSearch", GridSearch.new(), 20)
