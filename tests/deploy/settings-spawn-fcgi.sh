# spawn-fcgi: its environment is the processes' own, seen before the loop.
env APP_DATA_FILE=/srv/order/data/orders.dat \
  spawn-fcgi -s /run/order/settings.socket -M 0660 -U www-data -F 2 \
  -P /run/order/settings.pid -- /srv/order/settings.cgi
