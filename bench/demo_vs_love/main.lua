-- The demo's scene for LÖVE: DEMO_BALLS balls scattered and set moving as the demo's spawn script
-- and ball Create do, edge bounces, one text line; quits after DEMO_FRAMES frames.
local balls, frames, limit = {}, 0, tonumber(os.getenv("DEMO_FRAMES") or "2000")
local image, font

function love.load()
  image = love.graphics.newImage("ball.png")
  font = love.graphics.newFont("font.ttf", 16)
  local n = tonumber(os.getenv("DEMO_BALLS") or "1000")
  for i = 0, n - 1 do
    balls[#balls + 1] = {
      x = 40 + (i * 97) % (640 - 80), y = 40 + (i * 61) % (480 - 80),
      hs = (i * 3) % 7 - 2.5, vs = (i * 2) % 5 - 1.5,
    }
  end
end

function love.update()
  frames = frames + 1
  if frames >= limit then love.event.quit() end
  for _, b in ipairs(balls) do
    if (b.x < 8 and b.hs < 0) or (b.x > 640 - 8 and b.hs > 0) then b.hs = -b.hs end
    if (b.y < 8 and b.vs < 0) or (b.y > 480 - 8 and b.vs > 0) then b.vs = -b.vs end
    b.x, b.y = b.x + b.hs, b.y + b.vs
  end
end

function love.draw()
  love.graphics.clear(0x2E / 255, 0x6B / 255, 0x3A / 255)
  for _, b in ipairs(balls) do love.graphics.draw(image, b.x - 8, b.y - 8) end
  love.graphics.setFont(font)
  love.graphics.print("rm_meadow  balls: " .. #balls .. "  fps: " .. love.timer.getFPS(), 8, 8)
end

-- love.run as LÖVE 11.4 has it, without its 1 ms sleep at the end of every frame: the runner's side
-- runs unthrottled, so LÖVE's does too.
function love.run()
  if love.load then love.load(love.arg.parseGameArguments(arg), arg) end
  if love.timer then love.timer.step() end
  local dt = 0
  return function()
    if love.event then
      love.event.pump()
      for name, a, b, c, d, e, f in love.event.poll() do
        if name == "quit" then
          if not love.quit or not love.quit() then return a or 0 end
        end
        love.handlers[name](a, b, c, d, e, f)
      end
    end
    if love.timer then dt = love.timer.step() end
    if love.update then love.update(dt) end
    if love.graphics and love.graphics.isActive() then
      love.graphics.origin()
      love.graphics.clear(love.graphics.getBackgroundColor())
      if love.draw then love.draw() end
      love.graphics.present()
    end
  end
end
