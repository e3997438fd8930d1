-- HUD text (game-shaped): each frame's status lines built with tostring() and .., for 2,000
-- frames of a game whose score, health and combo change; the lines' lengths summed.
dofile((arg[0]:match("^(.*/)") or "./") .. "harness.lua")

-- tostring of an integer as the script's string() prints a whole number (Lua 5.4 would add
-- ".0" to a float).
local function str(v) return string.format("%d", v) end

local function hud_lines(frame, points, hp, combo)
  local line1 = "Score: " .. str(points) .. "  Best: " .. str(points * 2 + 17)
  local line2 = "HP " .. str(hp) .. "/100" .. (hp < 25 and " LOW" or "")
  local line3 = "Combo x" .. str(combo) .. " - frame " .. str(frame)
  return #line1 + #line2 + #line3
end

local HudText = {}
HudText.__index = HudText

function HudText:benchmark()
  local points = 0
  local hp = 100
  local combo = 1
  local total = 0
  for frame = 0, 1999 do
    points = points + combo * 10
    if frame % 7 == 0 then hp = hp - 3 end
    if hp <= 0 then hp = 100 end
    if frame % 50 == 0 then combo = 1
    else combo = combo + 1 end
    total = total + hud_lines(frame, points, hp, combo)
    for i = 0, 3 do total = total + #("Item " .. str(i) .. ": " .. str(frame * i)) end
  end
  return total
end

function HudText:verify_result(result) return result == 203498 end

run_benchmark("HudText", setmetatable({}, HudText), 30)
