# Plots a tone the tone service played: its waveform, and its spectrum with the frequency
# measured in the WAV file marked. Usage:
#   gnuplot -e "prefix='out/headset'; title='880 Hz on the headset'; output='tone.png'" tone.gp
# reads PREFIX-waveform.dat, PREFIX-spectrum.dat and PREFIX-measured.dat.
set terminal pngcairo size 900,700 font "sans,10"
set output output
stats prefix."-measured.dat" using 1 name "measured" nooutput
hz = measured_max
set multiplot layout 2,1 title title
set grid
unset key

set xlabel "time (ms)"
set ylabel "fraction of full scale"
set yrange [-1:1]
plot prefix."-waveform.dat" using 1:2 with lines linewidth 1.5

set xlabel "frequency (Hz)"
set ylabel "level (dB)"
set xrange [0:4 * hz]
set yrange [-120:5]
set arrow from hz, -120 to hz, 5 nohead dashtype 2 linecolor rgb "red"
set label sprintf("measured %.1f Hz", hz) at hz, -10 offset 1, 0 textcolor rgb "red"
plot prefix."-spectrum.dat" using 1:2 with lines
unset multiplot
