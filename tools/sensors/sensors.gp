# Plots the sensor service's readings over the run: heading, magnetic field and acceleration
# against time. Usage: gnuplot -e "data='sensors.dat'; output='sensors.png'" sensors.gp
# Lines of the data: seconds, sensor handle (0 accelerometer, 1 magnetic field, 2 orientation,
# 3 temperature), three values.
# The readings of each sensor apart, so that its curve joins only its own points. The filter's
# columns are those of the table: time, handle, values.
set table $accelerometer
plot data using 1:2:3:4:5 with table if ($2 == 0)
set table $field
plot data using 1:2:3:4:5 with table if ($2 == 1)
set table $heading
plot data using 1:2:3:4:5 with table if ($2 == 2)
unset table

set terminal pngcairo size 900,900 font "sans,10"
set output output
set multiplot layout 3,1 title "Sensor readings of a phone turning on a table"
set grid
set key outside right
# The curves clear of the frame; the same margins keep the three panels aligned.
set offsets 0, 0, graph 0.1, graph 0.1
set lmargin 10
set rmargin 16
set xlabel "time (s)"

set ylabel "heading (degrees)"
set yrange [0:360]
set ytics 90
plot $heading using 1:3 with points pointtype 7 pointsize 0.6 title "azimuth"

set ylabel "magnetic field (uT)"
set autoscale y
set ytics autofreq
plot for [axis = 3:5] $field using 1:axis with lines title word("x y z", axis - 2)

set ylabel "acceleration (m/s^2)"
plot for [axis = 3:5] $accelerometer using 1:axis with lines title word("x y z", axis - 2)
unset multiplot
